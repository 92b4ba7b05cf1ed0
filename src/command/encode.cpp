/*
 * encode.cpp --
 *
 *	The qrencode::encode command and what every encoding command shares:
 *	the copy of the settings that a call works from, the text as
 *	libqrencode gets it, the library call for one symbol, the hand-over
 *	to the writer of the file type, and file names in the system's form.
 */

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "command.h"

/*
 *----------------------------------------------------------------------
 *
 * take_settings --
 *
 *	Copies the settings under encode_lock; see command.h. The lock is
 *	held only for the copy and the checks: the symbol is made and
 *	written from the copy, so encodes in other threads run at once and
 *	a setter never waits for a file to be written.
 *
 * Results:
 *	0, or 1 when the settings contradict each other (reported, silently
 *	for encode).
 *
 * Side effects:
 *	With side_effects, sets quiet_zone in the process settings.
 *
 *----------------------------------------------------------------------
 */

int
take_settings(EncoderSettings *copy, const Overrides *overrides,
        int side_effects, Report *report)
{
    Tcl_MutexLock(&encode_lock);
    *copy = encoder_settings;
    if (overrides != NULL) {
        apply_overrides(copy, overrides);
    }
    int refused = 1;
    Failure why = Failure::micro_version;
    if (copy->version > (copy->micro ? 4 : 40)) {
        why = copy->micro ? Failure::micro_version : Failure::qr_version;
    } else {
        copy->quiet_zone = copy->micro ? 2 : 4;
        if (side_effects) {
            encoder_settings.quiet_zone = copy->quiet_zone;
        }
        if (copy->micro && copy->version == 0) {
            why = Failure::micro_version;
        } else if (copy->micro && copy->structured) {
            why = Failure::micro_structured;
        } else {
            refused = 0;
        }
    }
    Tcl_MutexUnlock(&encode_lock);

    if (refused) {
        report_failure(report, why, copy->version);
        return 1;
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * max_input_bytes --
 *
 *	The most bytes that any symbol of these settings holds: a text
 *	longer than this is refused before libqrencode sees it, whose cost
 *	grows faster than its input (megabytes of digits take gigabytes
 *	before they are refused). The densest mode per byte is numeric (10
 *	bits for 3 digits; Kanji takes 13 bits for 2 bytes), so for the
 *	string calls the bound is the numeric capacity of the largest
 *	symbol at the level, for the 8-bit data calls the byte capacity. A
 *	Micro QR Code version is exact, but the bound of M4 at level L
 *	serves all of them; a series holds at most 16 symbols.
 *
 *----------------------------------------------------------------------
 */

static long long
max_input_bytes(const EncoderSettings *s, int data)
{
    /* Version 40, levels L, M, Q, H. */
    static const int numeric[4] = {7089, 5596, 3993, 3057};
    static const int bytes[4] = {2953, 2331, 1663, 1273};

    if (s->micro) {
        return data ? 15 : 35;
    }
    int level = s->level >= 0 && s->level <= 3 ? s->level : 0;
    long long capacity = data ? bytes[level] : numeric[level];
    return s->structured ? 16 * capacity : capacity;
}

/*
 *----------------------------------------------------------------------
 *
 * kanji_form --
 *
 *	Converts text to Shift-JIS, the form libqrencode's Kanji hint
 *	reads, when every character has one. Tcl puts '?' for a missing
 *	character without a word, so the conversion is turned back and
 *	compared with the text.
 *
 * Results:
 *	1 with the bytes in buffers->shiftjis, or 0 when the text has no
 *	Shift-JIS form.
 *
 *----------------------------------------------------------------------
 */

static int
kanji_form(const char *text, InputBuffers *buffers)
{
    Tcl_Encoding shiftjis = Tcl_GetEncoding(NULL, "shiftjis");
    if (shiftjis == NULL) {
        return 0;
    }
    Tcl_UtfToExternalDString(shiftjis, text, -1, &buffers->shiftjis);
    Tcl_ExternalToUtfDString(shiftjis, Tcl_DStringValue(&buffers->shiftjis),
            Tcl_DStringLength(&buffers->shiftjis), &buffers->check);
    Tcl_FreeEncoding(shiftjis);
    return strcmp(Tcl_DStringValue(&buffers->check), text) == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * utf8_form --
 *
 *	Converts Tcl's internal form of a text to UTF-8. The internal form
 *	is not standard UTF-8 (U+0000 is C0 80, and Tcl 8.6 keeps
 *	characters beyond U+FFFF as surrogate halves, which its utf-8
 *	encoding joins). Tcl 9 lets a string hold a lone surrogate, which
 *	has no UTF-8 form: it is refused, as Tcl 9's own encoding convertto
 *	refuses it, instead of putting bytes into the symbol that no reader
 *	decodes.
 *
 * Results:
 *	0 with the bytes in buffers->utf8, or 1 after reporting
 *	bad_character.
 *
 *----------------------------------------------------------------------
 */

static int
utf8_form(const char *text, Tcl_Size length, InputBuffers *buffers,
        Report *report)
{
    Tcl_Encoding utf8 = Tcl_GetEncoding(NULL, "utf-8");
#if TCL_MAJOR_VERSION >= 9
    Tcl_Size error_at = -1;
    int status = Tcl_UtfToExternalDStringEx(NULL, utf8, text, length,
            TCL_ENCODING_PROFILE_STRICT, &buffers->utf8, &error_at);
    Tcl_FreeEncoding(utf8);
    if (status != TCL_OK) {
        int character = 0;
        if (error_at >= 0 && error_at < length) {
            Tcl_UniChar ch = 0;
            Tcl_UtfToUniChar(text + error_at, &ch);
            character = (int) ch;
        }
        report_failure(report, Failure::bad_character,
                (int) Tcl_NumUtfChars(text, error_at < 0 ? 0 : error_at),
                character);
        return 1;
    }
#else
    (void) report;
    Tcl_UtfToExternalDString(utf8, text, length, &buffers->utf8);
    Tcl_FreeEncoding(utf8);
#endif
    return 0;
}

int
prepare_input(Tcl_Obj *text_obj, const EncoderSettings *s,
        InputBuffers *buffers, EncodeInput *input, Report *report)
{
    Tcl_DStringInit(&buffers->utf8);
    Tcl_DStringInit(&buffers->shiftjis);
    Tcl_DStringInit(&buffers->check);

    Tcl_Size internal_length;
    const char *text = Tcl_GetStringFromObj(text_obj, &internal_length);

    /*
     * Every conversion keeps at least a third of the internal bytes
     * (three bytes of a half-width katakana become one in Shift-JIS, C0
     * 80 becomes one NUL), so a text this long is refused unconverted.
     */
    const long long string_bound = max_input_bytes(s, s->mode_8bit);
    if ((long long) internal_length > 3 * string_bound) {
        report_failure(report, Failure::too_large);
        return 1;
    }
    if (utf8_form(text, internal_length, buffers, report) != 0) {
        return 1;
    }

    input->data = Tcl_DStringValue(&buffers->utf8);
    input->length = (int) Tcl_DStringLength(&buffers->utf8);
    input->use_data = memchr(input->data, 0, (size_t) input->length) != NULL;
    input->hint = (QRencodeMode) s->string_mode;

    if (!input->use_data && !s->mode_8bit && input->hint == QR_MODE_KANJI) {
        if (kanji_form(text, buffers)) {
            input->data = Tcl_DStringValue(&buffers->shiftjis);
            input->length = (int) Tcl_DStringLength(&buffers->shiftjis);
        } else {
            input->hint = QR_MODE_8;
        }
    }
    if (input->length > max_input_bytes(s, s->mode_8bit || input->use_data)) {
        report_failure(report, Failure::too_large);
        return 1;
    }
    return 0;
}

void
release_input(InputBuffers *buffers)
{
    Tcl_DStringFree(&buffers->utf8);
    Tcl_DStringFree(&buffers->shiftjis);
    Tcl_DStringFree(&buffers->check);
}

/*
 *----------------------------------------------------------------------
 *
 * encode_symbol --
 *
 *	Makes the one libqrencode call that the settings select, and holds
 *	a Micro QR Code symbol to the version asked for.
 *
 * Results:
 *	The symbol, or NULL with errno set: ERANGE when the text does not
 *	fit, EINVAL for a refused argument, ENOMEM when memory ran out.
 *
 *----------------------------------------------------------------------
 */

Symbol *
encode_symbol(const EncodeInput *input, const EncoderSettings *s)
{
    QRecLevel level = (QRecLevel) s->level;
    const unsigned char *bytes = (const unsigned char *) input->data;

    if (!s->micro) {
        return (s->mode_8bit || input->use_data)
                ? QRcode_encodeData(input->length, bytes, s->version, level)
                : QRcode_encodeString(input->data, s->version, level,
                        input->hint, s->casesensitive);
    }

    /*
     * A Micro QR Code version is exact, but libqrencode takes it as the
     * smallest to try and moves up to M4 when the text or the level does
     * not fit. A level the version lacks is refused here; a symbol of
     * another version means the text was too large for this one.
     */
    static const int highest_level[5] = {
        -1, QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_M, QR_ECLEVEL_Q
    };
    if (s->level > highest_level[s->version]) {
        errno = EINVAL;
        return NULL;
    }
    errno = 0;
    Symbol *symbol = (s->mode_8bit || input->use_data)
            ? QRcode_encodeDataMQR(input->length, bytes, s->version, level)
            : QRcode_encodeStringMQR(input->data, s->version, level,
                    input->hint, s->casesensitive);
    if (symbol != NULL && symbol->version != s->version) {
        /* The attempt at the asked version left its reason in errno. */
        int err = errno == ENOMEM ? ENOMEM : ERANGE;
        QRcode_free(symbol);
        errno = err;
        return NULL;
    }
    return symbol;
}

int
write_symbol(const Symbol *symbol, EncoderSettings *s, Output *out,
        int side_effects)
{
    if (resets_size(s->filetype)) {
        s->size = 1;
        if (side_effects) {
            Tcl_MutexLock(&encode_lock);
            encoder_settings.size = 1;
            Tcl_MutexUnlock(&encode_lock);
        }
    }
    switch (s->filetype) {
    case filetype::png:
        return emit_png(symbol, s, out);
    case filetype::eps:
        return emit_eps(symbol, s, out);
    case filetype::svg:
        return emit_svg(symbol, s, out);
    case filetype::svgpath:
        return emit_svgpath(symbol, s, out);
    case filetype::ansi:
    case filetype::ansi256:
        return emit_ansi(symbol, s, out);
    case filetype::ascii:
        return emit_ascii(symbol, s, out, 0);
    case filetype::asciii:
        return emit_ascii(symbol, s, out, 1);
    case filetype::utf8:
        return emit_utf8(symbol, s, out, 0);
    case filetype::ansiutf8:
        return emit_utf8(symbol, s, out, 1);
    }
    report_failure(out->report, Failure::unknown_type);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * native_file_name --
 *
 *	See command.h. Tcl's own open hands the system the name in the
 *	system encoding, as its file system layer resolves it; fopen gets
 *	the same bytes, so the file is where file exists and open look for
 *	it, whatever the locale. Tcl's internal form spells U+0000 as C0 80,
 *	which no system name can hold.
 *
 *----------------------------------------------------------------------
 */

const char *
native_file_name(Tcl_Obj *name, Tcl_DString *native)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(name, &length);
    if (length == 0 || memchr(text, 0xC0, (size_t) length) != NULL) {
        /*
         * The file system layer would take "" as the working directory;
         * a lead byte C0 only ever starts U+0000.
         */
        if (length == 0) {
            return "";
        }
        return NULL;
    }
    const char *path = (const char *) Tcl_FSGetNativePath(name);
    if (path == NULL) {
        return NULL;
    }
    Tcl_DStringAppend(native, path, -1);
    return Tcl_DStringValue(native);
}

/*
 *----------------------------------------------------------------------
 *
 * emit_symbol --
 *
 *	Encodes one symbol and writes it to the file named by filename
 *	("-": standard output) through the writer of the file type.
 *
 * Results:
 *	0 on success, 1 on failure (reported).
 *
 *----------------------------------------------------------------------
 */

static int
emit_symbol(const EncodeInput *input, EncoderSettings *s, Tcl_Obj *filename,
        Tcl_Interp *interp, Report *report)
{
    Symbol *symbol = encode_symbol(input, s);
    if (symbol == NULL) {
        report_encode_failure(report);
        return 1;
    }
    const char *name = Tcl_GetString(filename);
    Tcl_DString native;
    Tcl_DStringInit(&native);
    const char *path = strcmp(name, "-") == 0 ? NULL
            : native_file_name(filename, &native);
    Output out;
    output_init_file(&out, name, path, interp, report);
    int status = write_symbol(symbol, s, &out, 1);
    Tcl_DStringFree(&native);
    QRcode_free(symbol);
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

    Report report;
    report_init(&report, 0);
    EncoderSettings s;
    if (take_settings(&s, NULL, 1, &report) != 0) {
        return report_finish(&report, interp, 0);
    }
    InputBuffers buffers;
    EncodeInput input;
    int status = prepare_input(objv[1], &s, &buffers, &input, &report);
    if (status == 0) {
        status = s.structured
                ? emit_series(&input, &s, objv[2], interp, &report)
                : emit_symbol(&input, &s, objv[2], interp, &report);
    }
    release_input(&buffers);
    if (status != 0) {
        return report_finish(&report, interp, 0);
    }
    report_clear(&report);
    return TCL_OK;
}
