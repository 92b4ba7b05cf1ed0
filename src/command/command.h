/*
 * command.h --
 *
 *	Internal interfaces of the command layer: the command procedures
 *	that Vornel_Init registers, the copy of the settings that one call
 *	works from, the text handed to libqrencode, the library calls, and
 *	single-symbol and structured-append output.
 */

#ifndef VORNEL_COMMAND_H
#define VORNEL_COMMAND_H

#include "output.h"

/*
 * The bytes of a text as libqrencode gets them. data holds length bytes
 * and a terminating NUL; use_data is 1 when the text holds a NUL byte,
 * which only the 8-bit data calls can carry; hint is the mode hint for
 * the string calls (the Kanji hint only when data is Shift-JIS).
 */
struct EncodeInput {
    const char *data;
    int length;
    int use_data;
    QRencodeMode hint;
};

/*
 * The text and its conversions; every DString is freed by
 * release_input, whichever were used.
 */
struct InputBuffers {
    Tcl_DString utf8;
    Tcl_DString shiftjis;
    Tcl_DString check;
};

/*
 * Per-call options of render and matrix: which were given and their
 * values, already checked. Indexed by the option's position in
 * option_names (render.cpp).
 */
enum {
    OPT_TYPE, OPT_SIZE, OPT_DPI, OPT_LEVEL, OPT_VERSION, OPT_MICRO,
    OPT_EIGHTBIT, OPT_KANJI, OPT_CASESENSITIVE, OPT_STRUCTURED,
    OPT_FOREGROUND, OPT_BACKGROUND, OPT_COUNT
};
struct Overrides {
    int given[OPT_COUNT];
    int value[OPT_COUNT];
    Colour colour[2];           /* foreground, background */
};

/* Setter commands, setters.cpp. */
Tcl_ObjCmdProc Vornel_Set8bitModeObjCmd;
Tcl_ObjCmdProc Vornel_SetCaseSensitiveObjCmd;
Tcl_ObjCmdProc Vornel_SetKanjiObjCmd;
Tcl_ObjCmdProc Vornel_SetMicroObjCmd;
Tcl_ObjCmdProc Vornel_SetDpiObjCmd;
Tcl_ObjCmdProc Vornel_SetLevelObjCmd;
Tcl_ObjCmdProc Vornel_SetSizeObjCmd;
Tcl_ObjCmdProc Vornel_SetStructuredObjCmd;
Tcl_ObjCmdProc Vornel_SetFiletypeObjCmd;
Tcl_ObjCmdProc Vornel_SetVersionObjCmd;
Tcl_ObjCmdProc Vornel_SetForegroundObjCmd;
Tcl_ObjCmdProc Vornel_SetBackgroundObjCmd;

/* The encode command, encode.cpp. */
Tcl_ObjCmdProc Vornel_EncodeObjCmd;

/* Rendering to the result, the module matrix, the settings; render.cpp. */
Tcl_ObjCmdProc Vornel_RenderObjCmd;
Tcl_ObjCmdProc Vornel_MatrixObjCmd;
Tcl_ObjCmdProc Vornel_SettingsObjCmd;

/*
 * A failure of a command that has no Report (setters, option parsing;
 * report.cpp): sets -errorcode {VORNEL CODE message} and, with
 * to_result, the result to the message; the setters refuse without a
 * word. The arguments after the kind are those of its message (see
 * Failure). For the kinds that Tcl words (usage, tcl_value, tcl_option)
 * the message is the one Tcl's helper left in the result. usage_error
 * calls Tcl_WrongNumArgs first. All return TCL_ERROR.
 */
int command_failure(Tcl_Interp *interp, int to_result, Failure kind, ...);
int usage_error(Tcl_Interp *interp, Tcl_Obj *const objv[], const char *usage);

/*
 * Copies the process settings into *copy under encode_lock, applies the
 * overrides (NULL: none) to the copy, and checks that version, micro and
 * structured agree, fixing the copy's quiet zone. With side_effects the
 * quiet zone is also stored in the process settings, as every encode
 * does. Returns 0, or 1 after reporting settings.
 */
int take_settings(EncoderSettings *copy, const Overrides *overrides,
        int side_effects, Report *report);

/*
 * Stores the given overrides in *s (render.cpp).
 */
void apply_overrides(EncoderSettings *s, const Overrides *overrides);

/*
 * Turns a text into the bytes libqrencode gets under settings s. A text
 * longer than any symbol of those settings can hold is refused before
 * it is converted, and so is a character with no UTF-8 form. Returns 0,
 * or 1 after reporting; release_input frees the buffers either way.
 */
int prepare_input(Tcl_Obj *text, const EncoderSettings *s,
        InputBuffers *buffers, EncodeInput *input, Report *report);
void release_input(InputBuffers *buffers);

/*
 * The one libqrencode call that the settings select: a symbol (NULL with
 * errno set: ERANGE when the text does not fit, EINVAL for a refused
 * argument, ENOMEM when memory ran out), or a structured-append list.
 */
Symbol *encode_symbol(const EncodeInput *input, const EncoderSettings *s);
SymbolList *encode_series(const EncodeInput *input, const EncoderSettings *s);

/*
 * Hands a symbol to the writer of s->filetype. For the types that draw
 * every module as one character cell the module size becomes 1 in *s
 * and, with side_effects, in the process settings. Returns the
 * writer's status; unknown_type for a value outside the enumeration.
 */
int write_symbol(const Symbol *symbol, EncoderSettings *s, Output *out,
        int side_effects);

/*
 * The form of a file name that fopen takes: the bytes Tcl's file system
 * uses for the same name in this interpreter. Returns a pointer into
 * native (initialised by the caller, who frees it), or NULL for a name
 * that has no such form, such as one holding U+0000.
 */
const char *native_file_name(Tcl_Obj *name, Tcl_DString *native);

/*
 * Writes the structured-append series of input to numbered files named
 * after filename, series.cpp. Returns 0 on success, 1 on failure
 * (reported; a failing writer does not stop the walk).
 */
int emit_series(const EncodeInput *input, EncoderSettings *s,
        Tcl_Obj *filename, Tcl_Interp *interp, Report *report);

/*
 * The suffix of series file names for a file type, or NULL outside the
 * enumeration.
 */
const char *series_suffix(filetype type);

#endif /* VORNEL_COMMAND_H */
