/*
 * render.cpp --
 *
 *	The commands that hand their work to the script instead of a file:
 *	qrencode::render (the rendering as the result), qrencode::matrix (the
 *	modules) and qrencode::settings (the process settings as a dict).
 *	render and matrix take options that apply to their one call only,
 *	over a copy of the settings; nothing they do touches the disk or
 *	standard error.
 */

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "command.h"

/*
 * In the order of the OPT_ indices of command.h; NULL-terminated for
 * Tcl_GetIndexFromObj.
 */
static const char *const option_names[OPT_COUNT + 1] = {
    "-type", "-size", "-dpi", "-level", "-version", "-micro", "-eightbit",
    "-kanji", "-casesensitive", "-structured", "-foreground", "-background",
    NULL
};

#define OPTIONS_USAGE "?option value ...? string"

/*
 * -level: 0 to 3, or the letter of the level.
 */
static int
parse_level(Tcl_Interp *interp, Tcl_Obj *value, int *level)
{
    static const char *const letters[] = {"L", "M", "Q", "H", NULL};
    int n;
    if (Tcl_GetIntFromObj(NULL, value, &n) == TCL_OK && n >= 0 && n <= 3) {
        *level = n;
        return TCL_OK;
    }
    if (Tcl_GetIndexFromObj(NULL, value, letters, "level", TCL_EXACT,
            level) == TCL_OK) {
        return TCL_OK;
    }
    return command_failure(interp, 1, Failure::bad_level,
            Tcl_GetString(value));
}

/*
 * -size and -dpi: a positive integer.
 */
static int
parse_positive(Tcl_Interp *interp, Tcl_Obj *value, const char *what, int *n)
{
    if (Tcl_GetIntFromObj(interp, value, n) != TCL_OK) {
        return command_failure(interp, 1, Failure::tcl_value);
    }
    if (*n <= 0) {
        return command_failure(interp, 1, Failure::bad_positive, what,
                Tcl_GetString(value));
    }
    return TCL_OK;
}

/*
 * -foreground and -background: RRGGBB or RRGGBBAA, with or without a
 * leading #.
 */
static int
parse_colour_option(Tcl_Interp *interp, Tcl_Obj *value, Colour *colour)
{
    const char *text = Tcl_GetString(value);
    if (parse_colour(text[0] == '#' ? text + 1 : text, colour) != 0) {
        return command_failure(interp, 1, Failure::bad_colour, text,
                ", with or without a leading #");
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * parse_options --
 *
 *	Reads count words of option-value pairs. Every value is checked
 *	here, strictly: nothing is mapped to a fallback as the setters do.
 *	A later pair overrides an earlier one of the same option.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's usual message in the result and
 *	-errorcode {VORNEL OPTION ...} or {VORNEL VALUE ...}.
 *
 *----------------------------------------------------------------------
 */

static int
parse_options(Tcl_Interp *interp, int count, Tcl_Obj *const words[],
        Overrides *o)
{
    memset(o, 0, sizeof *o);
    for (int i = 0; i + 1 < count; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, words[i], option_names, "option", 0,
                &index) != TCL_OK) {
            return command_failure(interp, 1, Failure::tcl_option);
        }
        Tcl_Obj *value = words[i + 1];
        int n = 0;
        int status = TCL_OK;
        switch (index) {
        case OPT_TYPE:
            status = Tcl_GetIndexFromObj(interp, value, filetype_names,
                    "type", TCL_EXACT, &n);
            if (status != TCL_OK) {
                return command_failure(interp, 1, Failure::tcl_value);
            }
            break;
        case OPT_SIZE:
            status = parse_positive(interp, value, "size", &n);
            break;
        case OPT_DPI:
            status = parse_positive(interp, value, "dpi", &n);
            break;
        case OPT_LEVEL:
            status = parse_level(interp, value, &n);
            break;
        case OPT_VERSION:
            if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) {
                return command_failure(interp, 1, Failure::tcl_value);
            }
            if (n < 0 || n > 40) {
                return command_failure(interp, 1, Failure::bad_version,
                        Tcl_GetString(value), 40, "");
            }
            break;
        case OPT_FOREGROUND:
            status = parse_colour_option(interp, value, &o->colour[0]);
            break;
        case OPT_BACKGROUND:
            status = parse_colour_option(interp, value, &o->colour[1]);
            break;
        default:
            if (Tcl_GetBooleanFromObj(interp, value, &n) != TCL_OK) {
                return command_failure(interp, 1, Failure::tcl_value);
            }
            break;
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
        o->given[index] = 1;
        o->value[index] = n;
    }
    return TCL_OK;
}

void
apply_overrides(EncoderSettings *s, const Overrides *o)
{
    for (int index = 0; index < OPT_COUNT; index++) {
        if (!o->given[index]) {
            continue;
        }
        int n = o->value[index];
        switch (index) {
        case OPT_TYPE:
            s->filetype = (filetype) n;
            break;
        case OPT_SIZE:
            s->size = n;
            break;
        case OPT_DPI:
            s->dpi = n;
            break;
        case OPT_LEVEL:
            s->level = n;
            break;
        case OPT_VERSION:
            s->version = n;
            break;
        case OPT_MICRO:
            s->micro = n;
            break;
        case OPT_EIGHTBIT:
            s->mode_8bit = n;
            break;
        case OPT_KANJI:
            s->string_mode = n ? QR_MODE_KANJI : QR_MODE_8;
            break;
        case OPT_CASESENSITIVE:
            s->casesensitive = n;
            break;
        case OPT_STRUCTURED:
            s->structured = n;
            break;
        case OPT_FOREGROUND:
            s->foreground = o->colour[0];
            break;
        case OPT_BACKGROUND:
            s->background = o->colour[1];
            break;
        }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * begin_call --
 *
 *	The common start of render and matrix: checks the words, reads the
 *	options, copies the settings and prepares the text, which is the
 *	last word. Without options the call is an encode in memory and has
 *	its side effects on the process settings; with options it leaves
 *	them untouched.
 *
 * Results:
 *	TCL_OK with *s, *buffers and *input ready (release_input frees
 *	the buffers), or TCL_ERROR with the result and -errorcode set.
 *
 *----------------------------------------------------------------------
 */

static int
begin_call(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        int side_effects, EncoderSettings *s, InputBuffers *buffers,
        EncodeInput *input, Report *report, int *process)
{
    if (objc < 2 || objc % 2 != 0) {
        return usage_error(interp, objv, OPTIONS_USAGE);
    }
    Overrides overrides;
    if (parse_options(interp, objc - 2, objv + 1, &overrides) != TCL_OK) {
        return TCL_ERROR;
    }
    *process = side_effects && objc == 2;
    report_init(report, 1);
    if (take_settings(s, objc > 2 ? &overrides : NULL, *process,
            report) != 0) {
        return report_finish(report, interp, 1);
    }
    if (prepare_input(objv[objc - 1], s, buffers, input, report) != 0) {
        release_input(buffers);
        return report_finish(report, interp, 1);
    }
    return TCL_OK;
}

/*
 * The rendering in out as a Tcl value: the bytes of a PNG; the text of
 * every other type, which is ASCII but for the UTF-8 types. NULL after
 * reporting a rendering too large for a Tcl value.
 */
static Tcl_Obj *
rendering_object(const Output *out, filetype type, Report *report)
{
    if (out->length > (size_t) INT_MAX) {
        errno = EFBIG;
        report_failure(report, Failure::no_memory);
        return NULL;
    }
    const int length = (int) out->length;
    if (type == filetype::png) {
        return Tcl_NewByteArrayObj((const unsigned char *) out->data, length);
    }
    if (type != filetype::utf8 && type != filetype::ansiutf8) {
        return Tcl_NewStringObj(out->data, length);
    }
    Tcl_Encoding utf8 = Tcl_GetEncoding(NULL, "utf-8");
    Tcl_DString text;
    Tcl_ExternalToUtfDString(utf8, out->data, length, &text);
    Tcl_FreeEncoding(utf8);
    Tcl_Obj *result = Tcl_NewStringObj(Tcl_DStringValue(&text),
            Tcl_DStringLength(&text));
    Tcl_DStringFree(&text);
    return result;
}

/*
 * Renders one symbol in memory. NULL after a reported failure.
 */
static Tcl_Obj *
render_symbol(const Symbol *symbol, EncoderSettings *s, int side_effects,
        Report *report)
{
    Output out;
    output_init_memory(&out, report);
    Tcl_Obj *result = NULL;
    if (write_symbol(symbol, s, &out, side_effects) == 0) {
        result = rendering_object(&out, s->filetype, report);
    }
    release_output(&out);
    return result;
}

/*
 * The dict that qrencode::matrix gives for one symbol.
 */
static Tcl_Obj *
matrix_dict(const Symbol *symbol, const EncoderSettings *s)
{
    const int width = symbol->width;
    Tcl_Obj *rows = Tcl_NewListObj(0, NULL);
    Tcl_DString line;
    Tcl_DStringInit(&line);
    Tcl_DStringSetLength(&line, width);
    char *cell = Tcl_DStringValue(&line);
    for (int y = 0; y < width; y++) {
        const unsigned char *module = symbol->data + (size_t) y * width;
        for (int x = 0; x < width; x++) {
            cell[x] = (char) ('0' + (module[x] & 1));
        }
        Tcl_ListObjAppendElement(NULL, rows, Tcl_NewStringObj(cell, width));
    }
    Tcl_DStringFree(&line);

    Tcl_Obj *dict = Tcl_NewDictObj();
    struct {
        const char *key;
        Tcl_Obj *value;
    } entries[] = {
        {"version", Tcl_NewIntObj(symbol->version)},
        {"micro", Tcl_NewIntObj(s->micro)},
        {"level", Tcl_NewIntObj(s->level)},
        {"width", Tcl_NewIntObj(width)},
        {"margin", Tcl_NewIntObj(s->quiet_zone)},
        {"rows", rows},
    };
    for (const auto &entry : entries) {
        Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj(entry.key, -1),
                entry.value);
    }
    return dict;
}

/*
 *----------------------------------------------------------------------
 *
 * produce --
 *
 *	The body of render and matrix once the call has begun: encodes one
 *	symbol, or a series when s->structured is set, and turns each symbol
 *	into a value (a rendering or a module dict).
 *
 * Results:
 *	The value, or for a series a list of them in symbol order; NULL
 *	after a reported failure.
 *
 *----------------------------------------------------------------------
 */

static Tcl_Obj *
produce(const EncodeInput *input, EncoderSettings *s, int render,
        int process, Report *report)
{
    if (!s->structured) {
        Symbol *symbol = encode_symbol(input, s);
        if (symbol == NULL) {
            report_encode_failure(report);
            return NULL;
        }
        Tcl_Obj *value = render ? render_symbol(symbol, s, process, report)
                                : matrix_dict(symbol, s);
        QRcode_free(symbol);
        return value;
    }

    SymbolList *list = encode_series(input, s);
    if (list == NULL) {
        report_encode_failure(report);
        return NULL;
    }
    Tcl_Obj *values = Tcl_NewListObj(0, NULL);
    for (SymbolList *entry = list; entry != NULL; entry = entry->next) {
        Tcl_Obj *value = NULL;
        if (entry->code == NULL) {
            report_failure(report, Failure::encode_entry);
        } else {
            value = render ? render_symbol(entry->code, s, process, report)
                           : matrix_dict(entry->code, s);
        }
        if (value == NULL) {
            Tcl_DecrRefCount(values);
            values = NULL;
            break;
        }
        Tcl_ListObjAppendElement(NULL, values, value);
    }
    QRcode_List_free(list);
    return values;
}

static int
render_or_matrix(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        int render)
{
    EncoderSettings s;
    InputBuffers buffers;
    EncodeInput input;
    Report report;
    int process = 0;
    if (begin_call(interp, objc, objv, render, &s, &buffers, &input,
            &report, &process) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *result = produce(&input, &s, render, process, &report);
    release_input(&buffers);
    if (result == NULL) {
        return report_finish(&report, interp, 1);
    }
    report_clear(&report);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Vornel_RenderObjCmd --
 *
 *	qrencode::render ?option value ...? string: the rendering of string
 *	in the file type, as encode would write it: a byte array for PNG, a
 *	string for every other type; with structured append a list of them.
 *
 * Results:
 *	TCL_OK with the rendering, or TCL_ERROR with the message as the
 *	result and -errorcode {VORNEL CODE message}.
 *
 * Side effects:
 *	Without options, those of encode on the process settings.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_RenderObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    return render_or_matrix(interp, objc, objv, 1);
}

/*
 *----------------------------------------------------------------------
 *
 * Vornel_MatrixObjCmd --
 *
 *	qrencode::matrix ?option value ...? string: for each symbol a dict of
 *	version, micro, level, width (modules, without margin), margin (the
 *	quiet zone in modules) and rows (one string of 0 and 1 per module
 *	row, 1 dark, top row first); a list of them with structured append.
 *
 * Results:
 *	As for render. Changes no setting.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_MatrixObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    return render_or_matrix(interp, objc, objv, 0);
}

static Tcl_Obj *
colour_object(const Colour &c)
{
    return Tcl_ObjPrintf("%02x%02x%02x%02x", c.red, c.green, c.blue, c.alpha);
}

/*
 *----------------------------------------------------------------------
 *
 * Vornel_SettingsObjCmd --
 *
 *	qrencode::settings: the process settings as a dict keyed by the
 *	options of render, with values that render and the setters take
 *	back (level 0 to 3, booleans 0 or 1, colours RRGGBBAA), in an order
 *	in which the setters can take them.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_SettingsObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    if (objc != 1) {
        return usage_error(interp, objv, NULL);
    }
    Tcl_MutexLock(&encode_lock);
    EncoderSettings s = encoder_settings;
    Tcl_MutexUnlock(&encode_lock);

    Tcl_Obj *values[OPT_COUNT];
    values[OPT_TYPE] = Tcl_NewStringObj(filetype_names[(int) s.filetype], -1);
    values[OPT_SIZE] = Tcl_NewIntObj(s.size);
    values[OPT_DPI] = Tcl_NewIntObj(s.dpi);
    values[OPT_LEVEL] = Tcl_NewIntObj(s.level);
    values[OPT_VERSION] = Tcl_NewIntObj(s.version);
    values[OPT_MICRO] = Tcl_NewIntObj(s.micro);
    values[OPT_EIGHTBIT] = Tcl_NewIntObj(s.mode_8bit);
    values[OPT_KANJI] = Tcl_NewIntObj(s.string_mode == QR_MODE_KANJI);
    values[OPT_CASESENSITIVE] = Tcl_NewIntObj(s.casesensitive);
    values[OPT_STRUCTURED] = Tcl_NewIntObj(s.structured);
    values[OPT_FOREGROUND] = colour_object(s.foreground);
    values[OPT_BACKGROUND] = colour_object(s.background);

    /*
     * -micro comes before -version: setversion checks its value against
     * micro as it stands, so a script that feeds the dict back through the
     * setters in this order restores any saved pair.
     */
    static const int order[OPT_COUNT] = {
        OPT_TYPE, OPT_SIZE, OPT_DPI, OPT_LEVEL, OPT_MICRO, OPT_VERSION,
        OPT_EIGHTBIT, OPT_KANJI, OPT_CASESENSITIVE, OPT_STRUCTURED,
        OPT_FOREGROUND, OPT_BACKGROUND
    };
    Tcl_Obj *dict = Tcl_NewDictObj();
    for (int i : order) {
        Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj(option_names[i], -1),
                values[i]);
    }
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}
