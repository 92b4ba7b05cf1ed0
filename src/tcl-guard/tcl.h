/*
 * tcl.h -- found first by the sources of the [tcl-free] section of
 * src/sources.txt (its folder is put ahead of every other on their include
 * path), so that an include of Tcl there, direct or through a header,
 * stops the build: the core that the commands call stays free of Tcl.
 */
#error "a source of the [tcl-free] section of src/sources.txt includes tcl.h; Tcl belongs to the command layer ([tcl])"
