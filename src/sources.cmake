# Sets VORNEL_SOURCE_FILES to the package's sources, relative to this
# folder, from sources.txt: the one list that the package build, the fuzz
# build and the TEA build (Makefile.in) all read. A change to it
# configures again.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sources.txt VORNEL_SOURCE_FILES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sources.txt)
