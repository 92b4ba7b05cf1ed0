/*
 * init.cpp --
 *
 *	The package entry point: binds to the interpreter's stubs table,
 *	provides package vornel (VORNEL_VERSION, which the build sets from
 *	the project's version), registers the qrencode commands and
 *	makes the namespace an ensemble of them (qrencode render ...).
 *	It neither reads nor resets the settings, so loading the package
 *	into another interpreter of the process keeps them as they are.
 */

#include "command.h"

#define VORNEL_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef VORNEL_VERSION
#error "VORNEL_VERSION (the package version) is set by the build"
#endif

/*
 * The commands in their order of registration.
 */
static const struct {
    const char *name;
    Tcl_ObjCmdProc *proc;
} command_table[] = {
    {VORNEL_NS "set8bit_mode", Vornel_Set8bitModeObjCmd},
    {VORNEL_NS "setcasesensitive", Vornel_SetCaseSensitiveObjCmd},
    {VORNEL_NS "setkanji", Vornel_SetKanjiObjCmd},
    {VORNEL_NS "setmicro", Vornel_SetMicroObjCmd},
    {VORNEL_NS "setdpi", Vornel_SetDpiObjCmd},
    {VORNEL_NS "setlevel", Vornel_SetLevelObjCmd},
    {VORNEL_NS "setsize", Vornel_SetSizeObjCmd},
    {VORNEL_NS "setstructured", Vornel_SetStructuredObjCmd},
    {VORNEL_NS "setfiletype", Vornel_SetFiletypeObjCmd},
    {VORNEL_NS "setversion", Vornel_SetVersionObjCmd},
    {VORNEL_NS "setforeground", Vornel_SetForegroundObjCmd},
    {VORNEL_NS "setbackground", Vornel_SetBackgroundObjCmd},
    {VORNEL_NS "encode", Vornel_EncodeObjCmd},
    {VORNEL_NS "render", Vornel_RenderObjCmd},
    {VORNEL_NS "matrix", Vornel_MatrixObjCmd},
    {VORNEL_NS "settings", Vornel_SettingsObjCmd},
    {VORNEL_NS "batch", Vornel_BatchObjCmd},
    {VORNEL_NS "payload", Vornel_PayloadObjCmd},
};

/*
 * Every command of the namespace is exported and a subcommand of the
 * ensemble ::qrencode. Loading again leaves an ensemble in place.
 */
static const char ensemble_script[] =
    "namespace eval ::qrencode {\n"
    "    namespace export *\n"
    "    if {![namespace ensemble exists ::qrencode]} {\n"
    "        namespace ensemble create\n"
    "    }\n"
    "}";

/*
 * Vornel_Init --
 *
 *	Initialises the package in interp. Any Tcl from 8.6 on is accepted,
 *	Tcl 9 included ("8.6-" is an open range; a bare "8.6" would stop
 *	short of 9). 8.6 is the oldest Tcl the package is built and tested
 *	with, and it calls functions that came with 8.5 (the dict calls,
 *	Tcl_ObjPrintf): an older Tcl would load it and crash at the first of
 *	them, so it is refused here with Tcl's own message instead.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the failing Tcl call's message.
 *
 * Side effects:
 *	Registers the commands in interp (replacing any of the same name)
 *	and the ensemble ::qrencode.
 */
VORNEL_EXPORT int
Vornel_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == NULL) {
        return TCL_ERROR;
    }
    if (Tcl_PkgRequire(interp, "Tcl", "8.6-", 0) == NULL) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "vornel", VORNEL_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    for (const auto &command : command_table) {
        Tcl_CreateObjCommand(interp, command.name, command.proc, NULL, NULL);
    }
    if (Tcl_EvalEx(interp, ensemble_script, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}
