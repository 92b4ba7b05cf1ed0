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
#include <stdlib.h>
#include <string.h>

#include "command.h"

#define OPTIONS_USAGE "?option value ...? string"

/*
 *----------------------------------------------------------------------
 *
 * begin_call --
 *
 *	The common start of render and matrix: checks the words, reads the
 *	options, copies the settings and prepares the text, which is the
 *	last word. Without options the call is an encode in memory and has
 *	its side effects on the process settings (*process is set); with
 *	options it leaves them untouched.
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
        EncodeInput *input, int *process)
{
    if (objc < 2 || objc % 2 != 0) {
        return usage_error(interp, objv, OPTIONS_USAGE);
    }
    Overrides overrides;
    if (parse_options(interp, side_effects ? FOR_RENDER : FOR_MATRIX,
            objc - 2, objv + 1, &overrides) != TCL_OK) {
        return TCL_ERROR;
    }
    *process = side_effects && objc == 2;
    Fault fault = take_settings(s, objc > 2 ? &overrides : NULL, *process);
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::result);
    }
    fault = prepare_input(objv[objc - 1], s, buffers, input);
    if (failed(fault)) {
        release_input(buffers);
        return report_failures(interp, &fault, 1, Manner::result);
    }
    return TCL_OK;
}

/*
 * The rendering of a symbol as a Tcl value: the bytes of a binary
 * type, the text of the others. NULL when the rendering is too large for
 * a Tcl value.
 */
static Tcl_Obj *
rendering_object(const Drawn *drawn, const FileType &type)
{
    if (drawn->length > (size_t) INT_MAX) {
        return NULL;
    }
    const int length = (int) drawn->length;
    switch (type.content) {
    case Content::bytes:
        return Tcl_NewByteArrayObj((const unsigned char *) drawn->data, length);
    case Content::ascii:
        return Tcl_NewStringObj(drawn->data, length);
    case Content::utf8:
        break;
    }
    Tcl_Encoding utf8 = Tcl_GetEncoding(NULL, "utf-8");
    Tcl_DString text;
    Tcl_ExternalToUtfDString(utf8, drawn->data, length, &text);
    Tcl_FreeEncoding(utf8);
    Tcl_Obj *result = Tcl_NewStringObj(Tcl_DStringValue(&text),
            Tcl_DStringLength(&text));
    Tcl_DStringFree(&text);
    return result;
}

/*
 * The dict that qrencode::matrix gives for one symbol.
 */
static Tcl_Obj *
matrix_dict(const Drawn *drawn, const EncoderSettings *s)
{
    const int width = drawn->width;
    Tcl_Obj *rows = Tcl_NewListObj(0, NULL);
    for (int y = 0; y < width; y++) {
        Tcl_ListObjAppendElement(NULL, rows, Tcl_NewStringObj(
                drawn->data + (size_t) y * width, width));
    }

    Tcl_Obj *dict = Tcl_NewDictObj();
    struct {
        const char *key;
        Tcl_Obj *value;
    } entries[] = {
        {"version", Tcl_NewIntObj(drawn->version)},
        {"micro", Tcl_NewIntObj(s->micro)},
        {"level", Tcl_NewIntObj(drawn->level)},
        {"width", Tcl_NewIntObj(width)},
        {"margin", Tcl_NewIntObj(drawn->margin)},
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
 *	into a value (a rendering or a module dict). The first failure ends
 *	the call.
 *
 * Results:
 *	TCL_OK with the value, or for a series a list of them in symbol
 *	order, as the result; TCL_ERROR with the message as the result.
 *
 * Side effects:
 *	With process, those of encode on the process settings.
 *
 *----------------------------------------------------------------------
 */

static int
produce(Tcl_Interp *interp, const EncodeInput *input,
        const EncoderSettings *s, int render, int process)
{
    Symbols symbols;
    Fault fault = make_symbols(input, s, &symbols);
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::result);
    }
    Destination dest = {render ? Sink::memory : Sink::modules, NULL, NULL, 0};
    Run run;
    draw_symbols(&symbols, s, &dest, &run);
    release_symbols(&symbols);
    if (process) {
        note_one_cell(s, &run);
    }

    const FileType &type = filetype_table[(int) s->filetype];
    Tcl_Obj *values = Tcl_NewListObj(0, NULL);
    for (int i = 0; i < run.count && run.faults == 0; i++) {
        Tcl_Obj *value = render ? rendering_object(&run.drawn[i], type)
                                : matrix_dict(&run.drawn[i], s);
        /* Each buffer goes as soon as its copy is made. */
        free(run.drawn[i].data);
        run.drawn[i].data = NULL;
        if (value == NULL) {
            run.fault[run.faults++] = fault_of(Failure::no_memory, EFBIG);
            break;
        }
        Tcl_ListObjAppendElement(NULL, values, value);
    }
    release_run(&run);
    if (run.faults != 0) {
        Tcl_DecrRefCount(values);
        return report_failures(interp, run.fault, 1, Manner::result);
    }
    if (s->structured) {
        Tcl_SetObjResult(interp, values);
    } else {
        Tcl_Obj *value;
        Tcl_ListObjIndex(NULL, values, 0, &value);
        Tcl_SetObjResult(interp, value);
        Tcl_DecrRefCount(values);
    }
    return TCL_OK;
}

static int
render_or_matrix(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        int render)
{
    EncoderSettings s;
    InputBuffers buffers;
    EncodeInput input;
    int process = 0;
    if (begin_call(interp, objc, objv, render, &s, &buffers, &input,
            &process) != TCL_OK) {
        return TCL_ERROR;
    }
    int status = produce(interp, &input, &s, render, process);
    release_input(&buffers);
    return status;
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

/*
 *----------------------------------------------------------------------
 *
 * Vornel_SettingsObjCmd --
 *
 *	qrencode::settings: the process settings as a dict keyed by the
 *	options of render that have a setter, in an order in which the
 *	setters can take them.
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
    Tcl_SetObjResult(interp, settings_dict(&s));
    return TCL_OK;
}
