/*
 * setlocale.c --
 *
 *	vt_setlocale category ?locale?: the C library's setlocale for the
 *	categories LC_ALL and LC_NUMERIC, returning what it returns.
 *	vt_printf number: the number printed by the C library with "%.2f",
 *	so a test sees the decimal point that LC_NUMERIC gives. Loaded into a
 *	test child as Vtlocale.
 */

#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <tcl.h>

static int
SetlocaleObjCmd(void *clientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    (void) clientData;
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "category ?locale?");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[1]);
    int category;
    if (strcmp(name, "LC_ALL") == 0) {
        category = LC_ALL;
    } else if (strcmp(name, "LC_NUMERIC") == 0) {
        category = LC_NUMERIC;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown category \"%s\"", name));
        return TCL_ERROR;
    }
    const char *result = setlocale(category,
            objc == 3 ? Tcl_GetString(objv[2]) : NULL);
    if (result == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("locale not available", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(result, -1));
    return TCL_OK;
}

static int
PrintfObjCmd(void *clientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    (void) clientData;
    double value;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "number");
        return TCL_ERROR;
    }
    if (Tcl_GetDoubleFromObj(interp, objv[1], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_OK;
}

int
Vtlocale_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "vt_setlocale", SetlocaleObjCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vt_printf", PrintfObjCmd, NULL, NULL);
    return TCL_OK;
}
