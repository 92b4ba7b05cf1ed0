/*
 * init.cpp --
 *
 *	The package entry points: bind to the interpreter's stubs table,
 *	provide package vornel (VORNEL_VERSION, which the build sets from
 *	the project's version), register the qrencode commands (in a safe
 *	interpreter those that are safe there) and make the namespace an
 *	ensemble of them (qrencode render ...).
 *	It neither reads nor resets the settings, so loading the package
 *	into another interpreter of the process keeps them as they are.
 */

#include "command.h"

/* A DLL exports what is marked so, a shared object what is visible. */
#ifdef _WIN32
#define VORNEL_EXPORT extern "C" __declspec(dllexport)
#else
#define VORNEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef VORNEL_VERSION
#error "VORNEL_VERSION (the package version) is set by the build"
#endif

/*
 * The commands in their order of registration; safe marks those that a
 * safe interpreter gets: they touch neither files nor the process
 * settings there (batch refuses names in it, render keeps its side
 * effects for interpreters that are not safe).
 */
static const struct {
    const char *name;
    Tcl_ObjCmdProc *proc;
    int safe;
} command_table[] = {
    {VORNEL_NS "set8bit_mode", Vornel_Set8bitModeObjCmd, 0},
    {VORNEL_NS "setcasesensitive", Vornel_SetCaseSensitiveObjCmd, 0},
    {VORNEL_NS "setkanji", Vornel_SetKanjiObjCmd, 0},
    {VORNEL_NS "setmicro", Vornel_SetMicroObjCmd, 0},
    {VORNEL_NS "setdpi", Vornel_SetDpiObjCmd, 0},
    {VORNEL_NS "setlevel", Vornel_SetLevelObjCmd, 0},
    {VORNEL_NS "setsize", Vornel_SetSizeObjCmd, 0},
    {VORNEL_NS "setstructured", Vornel_SetStructuredObjCmd, 0},
    {VORNEL_NS "setfiletype", Vornel_SetFiletypeObjCmd, 0},
    {VORNEL_NS "setversion", Vornel_SetVersionObjCmd, 0},
    {VORNEL_NS "setforeground", Vornel_SetForegroundObjCmd, 0},
    {VORNEL_NS "setbackground", Vornel_SetBackgroundObjCmd, 0},
    {VORNEL_NS "encode", Vornel_EncodeObjCmd, 0},
    {VORNEL_NS "render", Vornel_RenderObjCmd, 1},
    {VORNEL_NS "matrix", Vornel_MatrixObjCmd, 1},
    {VORNEL_NS "settings", Vornel_SettingsObjCmd, 1},
    {VORNEL_NS "batch", Vornel_BatchObjCmd, 1},
    {VORNEL_NS "payload", Vornel_PayloadObjCmd, 1},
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
 * Provides the package in interp with the commands of command_table, all
 * of them or only the safe ones. Any Tcl from 8.6 on is accepted, Tcl 9
 * included ("8.6-" is an open range; a bare "8.6" would stop short of 9).
 * 8.6 is the oldest Tcl the package is built and tested with, and it calls
 * functions that came with 8.5 (the dict calls, Tcl_ObjPrintf): an older
 * Tcl would load it and crash at the first of them, so it is refused here
 * with Tcl's own message instead.
 */
static int
initialise(Tcl_Interp *interp, int safe_only)
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == NULL) {
        return TCL_ERROR;
    }
    if (Tcl_PkgRequire(interp, "Tcl", "8.6-", 0) == NULL) {
        return TCL_ERROR;
    }
    if (!make_batch_registry()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "cannot load vornel: no memory for the registry of batches", -1));
        Tcl_SetErrorCode(interp, "VORNEL", "NOMEM",
                "cannot load vornel: no memory for the registry of batches", NULL);
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "vornel", VORNEL_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    for (const auto &command : command_table) {
        if (command.safe || !safe_only) {
            Tcl_CreateObjCommand(interp, command.name, command.proc, NULL, NULL);
        }
    }
    if (Tcl_EvalEx(interp, ensemble_script, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * Vornel_Init --
 *
 *	Initialises the package in interp.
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
    return initialise(interp, 0);
}

/*
 * Vornel_SafeInit --
 *
 *	Initialises the package in a safe interpreter with the commands that
 *	neither touch files nor change the process settings: render, matrix,
 *	settings, payload and batch (which refuses names there). encode and
 *	the setters are left out.
 *
 * Results:
 *	As for Vornel_Init.
 */
VORNEL_EXPORT int
Vornel_SafeInit(Tcl_Interp *interp)
{
    return initialise(interp, 1);
}
