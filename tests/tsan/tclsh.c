/*
 * tclsh.c --
 *
 *	A tclsh for the ThreadSanitizer run. The sanitizer's runtime has to
 *	start with the program, before any library it watches; clang links it
 *	into executables only, and preloaded into Debian's tclsh it starts too
 *	late. So the run uses this shell, built with -fsanitize=thread, which
 *	loads the instrumented package like any tclsh.
 */

#include <tcl.h>

static int
AppInit(Tcl_Interp *interp)
{
    return Tcl_Init(interp);
}

int
main(int argc, char **argv)
{
    Tcl_Main(argc, argv, AppInit);
    return 0;
}
