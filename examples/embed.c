/*
 * embed.c --
 *
 *	A tclsh with vornel linked in, for an application that ships as one
 *	program: the static library is registered as the package vornel, so
 *	that "package require vornel" loads it from the program itself.
 *	On Tcl 9 the program reads the scripts attached to it as a zip
 *	(zipfs): main.tcl there is run as the application's script, and
 *	tcl_library there is Tcl's own script library.
 *
 *	cc -o app examples/embed.c libtcl9vornel0.1.a -ltcl9.0 \
 *	    -lqrencode -lpng -lz -lstdc++ -lm
 */

#include <tcl.h>

extern int Vornel_Init(Tcl_Interp *interp);
extern int Vornel_SafeInit(Tcl_Interp *interp);

#ifndef VORNEL_VERSION
#define VORNEL_VERSION "0.1"
#endif

/*
 * Initialises Tcl in interp and offers the package: Tcl_StaticLibrary
 * (Tcl 8.6: Tcl_StaticPackage) makes "load {} Vornel" call the entry
 * points, in this interpreter and in any made later, safe ones included.
 */
static int
app_init(Tcl_Interp *interp)
{
    if (Tcl_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
#if TCL_MAJOR_VERSION >= 9
    Tcl_StaticLibrary(NULL, "Vornel", Vornel_Init, Vornel_SafeInit);
#else
    Tcl_StaticPackage(NULL, "Vornel", Vornel_Init, Vornel_SafeInit);
#endif
    return Tcl_Eval(interp,
            "package ifneeded vornel " VORNEL_VERSION " {load {} Vornel}");
}

int
main(int argc, char **argv)
{
#if TCL_MAJOR_VERSION >= 9
    /* Mounts the zip attached to the program and takes its main.tcl. */
    TclZipfs_AppHook(&argc, &argv);
#endif
    Tcl_Main(argc, argv, app_init);
    return 0;
}
