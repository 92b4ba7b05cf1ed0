/*
 * encode.cpp --
 *
 *	The qrencode::encode command: the symbol of a text, or its
 *	structured-append series, written to files or standard output in the
 *	current file type, with its failures on standard error.
 */

#include <string.h>

#include "command.h"

/*
 * Flushes the interpreter's own stdout channel, if it has one, so that
 * what the script printed before reaches standard output before the
 * symbol.
 */
static void
flush_interp_stdout(Tcl_Interp *interp)
{
    int mode;
    Tcl_Channel channel = Tcl_GetChannel(interp, "stdout", &mode);
    if (channel == NULL) {
        /* The lookup left its message in the result. */
        Tcl_ResetResult(interp);
        return;
    }
    if (mode & TCL_WRITABLE) {
        Tcl_Flush(channel);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * write_files --
 *
 *	Encodes the prepared text and writes each symbol to its file: the
 *	file name itself for one symbol, numbered names for a series, where
 *	a failing file does not stop the others.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR after reporting every failure.
 *
 * Side effects:
 *	Writes files or standard output; sets the module size of the
 *	one-cell types.
 *
 *----------------------------------------------------------------------
 */

static int
write_files(Tcl_Interp *interp, const EncodeInput *input,
        const EncoderSettings *s, Tcl_Obj *filename)
{
    const FileType &type = filetype_table[(int) s->filetype];
    Symbols symbols;
    Fault fault = make_symbols(input, s, TooLarge::plain, &symbols);
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::encode);
    }
    FileNames files;
    name_files(&files, filename, type, symbols.count, s->structured);
    if (!s->structured && strcmp(files.names[0], "-") == 0) {
        flush_interp_stdout(interp);
    }
    Destination dest = {Sink::files, files.names, files.native, 1, 0};
    Run run;
    draw_symbols(&symbols, s, &dest, &run);
    note_side_effects(s, &run);
    int status = run.faults == 0 ? TCL_OK
            : report_failures(interp, run.fault, run.faults, Manner::encode);
    release_run(&run);
    release_names(&files);
    release_symbols(&symbols);
    return status;
}

/*
 *----------------------------------------------------------------------
 *
 * Vornel_EncodeObjCmd --
 *
 *	qrencode::encode string filename: writes the symbol of string, or
 *	its structured-append series, in the current file type.
 *
 * Results:
 *	TCL_OK with an empty result, or TCL_ERROR: with Tcl's usage
 *	message for a wrong argument count, with an empty result and
 *	silence for settings that contradict each other, and with an empty
 *	result and a message on standard error for any other failure; in
 *	every case -errorcode is {VORNEL CODE message}.
 *
 * Side effects:
 *	Sets quiet_zone (and size for the ANSI and ASCII types); writes
 *	files or standard output.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_EncodeObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return usage_error(interp, objv, "string filename");
    }

    EncoderSettings s;
    Fault fault = take_settings(&s, NULL, 1);
    if (failed(fault)) {
        return report_failures(interp, &fault, 1, Manner::encode);
    }
    InputBuffers buffers;
    EncodeInput input;
    fault = prepare_input(objv[1], &s, TooLarge::plain, &buffers, &input);
    int status = failed(fault)
            ? report_failures(interp, &fault, 1, Manner::encode)
            : write_files(interp, &input, &s, objv[2]);
    release_input(&buffers);
    return status;
}
