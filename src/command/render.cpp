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
 *	options, and in a safe interpreter, it leaves them untouched. What
 *	encode leaves to the library to refuse (an empty text, a level the
 *	Micro QR Code version lacks, a series of version 0) is refused here
 *	with its own cause, and a text too large says by how much.
 *
 * Results:
 *	TCL_OK with *s, *buffers and *input ready (release_input frees
 *	the buffers), or TCL_ERROR with the result and -errorcode set.
 *
 *----------------------------------------------------------------------
 */

static int
begin_call(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        int side_effects, EncoderSettings *s, CallStyle *call,
        InputBuffers *buffers, EncodeInput *input, int *process)
{
    init_style(call);
    if (objc < 2 || objc % 2 != 0) {
        return usage_error(interp, objv, OPTIONS_USAGE);
    }
    Overrides overrides;
    if (parse_options(interp, side_effects ? FOR_RENDER : FOR_MATRIX,
            objc - 2, objv + 1, &overrides) != TCL_OK) {
        return TCL_ERROR;
    }
    *process = side_effects && objc == 2 && !Tcl_IsSafe(interp);
    Fault fault = take_settings(s, objc > 2 ? &overrides : NULL, *process);
    if (!failed(fault)) {
        fault = take_style(&overrides, s, call);
    }
    if (!failed(fault)) {
        fault = check_symbol_settings(s);
    }
    if (!failed(fault)) {
        fault = check_style(s, side_effects);
    }
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::result);
    }
    fault = prepare_input(objv[objc - 1], s, TooLarge::explained, buffers,
            input);
    if (!failed(fault) && input->length == 0) {
        fault = fault_of(Failure::empty_text);
    }
    if (failed(fault)) {
        release_input(buffers);
        return report_failures(interp, &fault, 1, Manner::result);
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * safe_size --
 *
 *	The size of what the symbols would become, from their sides: a PNG,
 *	PBM or XBM image has side times side pixels (side: modules with the quiet zone
 *	times the module size); a text rendering at least two bytes for
 *	each module of the one-cell types and one byte for each cell of two
 *	modules of the UTF-8 types (a block character takes up to three).
 *	SVG, EPS and PDF documents grow with the dark modules, not the
 *	module size, and pass.
 *
 * Results:
 *	An empty Fault, or safe_pixels or safe_bytes for the first symbol
 *	above the limit.
 *
 *----------------------------------------------------------------------
 */

Fault
safe_size(const Symbols *symbols, const EncoderSettings *s)
{
    const FileType &type = filetype_table[(int) s->filetype];
    for (int i = 0; i < symbols->count; i++) {
        const Symbol *symbol = symbols->symbol[i];
        if (symbol == NULL) {
            continue;
        }
        const Geometry g = symbol_geometry(symbol, s);
        long long side = g.side;
        Fault fault = fault_of(Failure::none);
        if (type.writer == emit_png || type.writer == emit_pbm
                || type.writer == emit_xbm) {
            long long pixels = g.image_side;
            pixels = pixels > 3037000499LL ? LLONG_MAX : pixels * pixels;
            if (pixels > SAFE_PIXELS) {
                fault = fault_with<Failure::safe_pixels>(pixels, SAFE_PIXELS);
            }
        } else if (type.writer == emit_ansi || type.writer == emit_ascii
                || type.writer == emit_utf8) {
            long long bytes = type.one_cell ? 2 * side * side
                    : side * ((side + 1) / 2);
            if (bytes > SAFE_BYTES) {
                fault = fault_with<Failure::safe_bytes>(bytes, SAFE_BYTES);
            }
        }
        if (failed(fault)) {
            return fault;
        }
    }
    return fault_of(Failure::none);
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
    Fault fault = make_symbols(input, s, TooLarge::explained, &symbols);
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::result);
    }
    if (render && Tcl_IsSafe(interp)) {
        /* A safe interpreter's limits cannot stop a drawing once begun. */
        fault = safe_size(&symbols, s);
        if (failed(fault)) {
            release_symbols(&symbols);
            return report_failures(interp, &fault, 1, Manner::result);
        }
    }
    Destination dest = {render ? Sink::memory : Sink::modules, NULL, NULL, 0, 0};
    Run run;
    draw_symbols(&symbols, s, &dest, &run);
    release_symbols(&symbols);
    if (process) {
        note_side_effects(s, &run);
    }

    Tcl_Obj *value = NULL;
    if (run.faults == 0) {
        fault = run_value(&run, s, render, &value);
    } else {
        fault = run.fault[0];
    }
    release_run(&run);
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::result);
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

static int
render_or_matrix(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
        int render)
{
    EncoderSettings s;
    CallStyle call;
    InputBuffers buffers;
    EncodeInput input;
    int process = 0;
    if (begin_call(interp, objc, objv, render, &s, &call, &buffers, &input,
            &process) != TCL_OK) {
        release_style(&call);
        return TCL_ERROR;
    }
    int status = produce(interp, &input, &s, render, process);
    release_input(&buffers);
    release_style(&call);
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
