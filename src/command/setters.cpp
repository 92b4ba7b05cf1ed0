/*
 * setters.cpp --
 *
 *	The twelve qrencode::set* commands. Each takes one argument and
 *	changes one field of the settings record, holding encode_lock only
 *	around the change. Encodes copy the settings under the same lock, so
 *	an encode sees a setter's change whole or not at all. Most
 *	out-of-range values are mapped to a fixed value rather than refused;
 *	a refusal sets -errorcode but no result.
 */

#include <string.h>

#include "command.h"

/*
 * How an integer argument becomes a field value.
 */
enum class IntRule {
    flag,       /* the option's true value if n > 0, else its false one */
    dpi,        /* n if n > 0, else 720 */
    level,      /* n if 0 <= n <= 3, else 0 */
    size,       /* n if n > 0, else refused */
    version     /* 0 <= n <= 4 (micro) or 40, else refused */
};

/*
 * The option row of the setter of that name (under qrencode::): the
 * field it sets and, for a flag, the values that field takes, as the
 * option table binds them. Every setter below names a row of the table
 * (setters.test calls each one).
 */
static const Option &
row_of(const char *setter)
{
    int i = 0;
    while (i + 1 < OPTION_COUNT && (option_table[i].setter == NULL
            || strcmp(option_table[i].setter, setter) != 0)) {
        i++;
    }
    return option_table[i];
}

/*
 * The field of the process settings that an option sets.
 */
static char *
setting_of(const Option &option)
{
    return (char *) &encoder_settings + option.field;
}

/*
 *----------------------------------------------------------------------
 *
 * set_integer --
 *
 *	The common body of the integer setters.
 *
 * Results:
 *	TCL_OK; TCL_ERROR with Tcl's message for a wrong argument count or
 *	a non-integer, and with an empty result for a refused value; in
 *	every case -errorcode is {VORNEL CODE message}.
 *
 * Side effects:
 *	Stores the value in *field under encode_lock.
 *
 *----------------------------------------------------------------------
 */

static int
set_integer(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        const char *usage, IntRule rule, const Option &option)
{
    int *field = (int *) setting_of(option);
    int n;
    if (objc != 2) {
        return usage_error(interp, objv, usage);
    }
    if (Tcl_GetIntFromObj(interp, objv[1], &n) != TCL_OK) {
        return fail(interp, Manner::silent, Failure::tcl_value);
    }

    int status = TCL_OK;
    int highest = 0;
    Tcl_MutexLock(&encode_lock);
    switch (rule) {
    case IntRule::flag:
        *field = n > 0 ? option.high : option.low;
        break;
    case IntRule::dpi:
        *field = n > 0 ? n : 720;
        break;
    case IntRule::level:
        *field = (n >= 0 && n <= 3) ? n : 0;
        break;
    case IntRule::size:
        if (n > 0) {
            *field = n;
        } else {
            status = TCL_ERROR;
        }
        break;
    case IntRule::version:
        highest = encoder_settings.micro ? MICRO_TOP_VERSION : QR_TOP_VERSION;
        if (n >= 0 && n <= highest) {
            *field = n;
        } else {
            status = TCL_ERROR;
        }
        break;
    }
    Tcl_MutexUnlock(&encode_lock);

    if (status != TCL_OK) {
        const char *value = Tcl_GetString(objv[1]);
        if (rule == IntRule::size) {
            return fail(interp, Manner::silent,
                    fault_with<Failure::bad_positive>("size", value));
        }
        /*
         * With Micro QR Code on, 0 stays as "none chosen yet" (a restore
         * sets version and micro in turn), but encoding needs 1 to 4.
         */
        return fail(interp, Manner::silent, fault_with<Failure::bad_range>(
                "version", value, highest == 4 ? 1 : 0, highest, highest == 4
                ? " for Micro QR Code (0 until one is chosen)" : ""));
    }
    return TCL_OK;
}

/*
 * A setter: its command, its usage, its rule and its name under
 * qrencode::, by which it finds its option row.
 */
#define INTEGER_SETTER(proc, usage, rule, setter)                       \
    int proc(ClientData, Tcl_Interp *interp, int objc,                  \
            Tcl_Obj *const objv[])                                      \
    {                                                                   \
        return set_integer(interp, objc, objv, usage, rule,             \
                row_of(setter));                                        \
    }

INTEGER_SETTER(Vornel_Set8bitModeObjCmd, "setup_8bit_mode", IntRule::flag,
        "set8bit_mode")
INTEGER_SETTER(Vornel_SetCaseSensitiveObjCmd, "casesensitive", IntRule::flag,
        "setcasesensitive")
INTEGER_SETTER(Vornel_SetKanjiObjCmd, "setup_kanji_mode", IntRule::flag,
        "setkanji")
INTEGER_SETTER(Vornel_SetMicroObjCmd, "micro", IntRule::flag, "setmicro")
INTEGER_SETTER(Vornel_SetDpiObjCmd, "dpi", IntRule::dpi, "setdpi")
INTEGER_SETTER(Vornel_SetLevelObjCmd, "level", IntRule::level, "setlevel")
INTEGER_SETTER(Vornel_SetSizeObjCmd, "size", IntRule::size, "setsize")
INTEGER_SETTER(Vornel_SetStructuredObjCmd, "structured", IntRule::flag,
        "setstructured")
INTEGER_SETTER(Vornel_SetVersionObjCmd, "version", IntRule::version,
        "setversion")

/*
 *----------------------------------------------------------------------
 *
 * Vornel_SetFiletypeObjCmd --
 *
 *	qrencode::setfiletype name: selects the file type whose name equals
 *	name without regard to ASCII case; any other name selects png.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_SetFiletypeObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return usage_error(interp, objv, "filetype");
    }
    const int found = filetype_named(objv[1]);
    const filetype chosen = found >= 0 ? (filetype) found : filetype::png;
    Tcl_MutexLock(&encode_lock);
    *(filetype *) setting_of(row_of("setfiletype")) = chosen;
    Tcl_MutexUnlock(&encode_lock);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * set_colour --
 *
 *	The common body of qrencode::setforeground and setbackground.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR (empty result, -errorcode VORNEL VALUE) for a
 *	text that is no colour.
 *
 *----------------------------------------------------------------------
 */

static int
set_colour(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        const Option &option)
{
    Colour *field = (Colour *) setting_of(option);
    if (objc != 2) {
        return usage_error(interp, objv, "colour");
    }
    const char *text = Tcl_GetString(objv[1]);
    Tcl_MutexLock(&encode_lock);
    int status = parse_colour(text, field);
    Tcl_MutexUnlock(&encode_lock);
    if (status != 0) {
        return fail(interp, Manner::silent,
                fault_with<Failure::bad_colour>(text, ""));
    }
    return TCL_OK;
}

int
Vornel_SetForegroundObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    return set_colour(interp, objc, objv, row_of("setforeground"));
}

int
Vornel_SetBackgroundObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    return set_colour(interp, objc, objv, row_of("setbackground"));
}
