/*
 * encode.cpp --
 *
 *	The qrencode::encode command, single-symbol output and the output
 *	target shared by the writers.
 */

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "command.h"
#include "output.h"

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
 * prepare_input --
 *
 *	Turns Tcl's internal form of a text into the bytes libqrencode
 *	gets. The internal form is not standard UTF-8 (U+0000 is C0 80,
 *	and Tcl 8.6 keeps characters beyond U+FFFF as surrogate halves), so
 *	the text goes through Tcl's utf-8 encoding. A text that then holds
 *	a NUL byte goes to the 8-bit data calls, which take a length. With
 *	the Kanji hint the string calls get the Shift-JIS form, or the
 *	UTF-8 bytes with the 8-bit hint when there is none.
 *
 * Results:
 *	0, or 1 when the text is too long for the library (message on
 *	standard error).
 *
 * Side effects:
 *	Initialises the DStrings of buffers; release_input frees them.
 *
 *----------------------------------------------------------------------
 */

static int
prepare_input(const char *text, InputBuffers *buffers, EncodeInput *input)
{
    Tcl_DStringInit(&buffers->shiftjis);
    Tcl_DStringInit(&buffers->check);

    Tcl_Encoding utf8 = Tcl_GetEncoding(NULL, "utf-8");
    Tcl_UtfToExternalDString(utf8, text, -1, &buffers->utf8);
    Tcl_FreeEncoding(utf8);

    Tcl_Size length = Tcl_DStringLength(&buffers->utf8);
    if (length > INT_MAX) {
        fprintf(stderr, "Failed to encode the input data: Input data too large\n");
        return 1;
    }
    input->data = Tcl_DStringValue(&buffers->utf8);
    input->length = (int) length;
    input->use_data = memchr(input->data, 0, (size_t) length) != NULL;
    input->hint = (QRencodeMode) encoder_settings.string_mode;

    if (!input->use_data && !encoder_settings.mode_8bit
            && input->hint == QR_MODE_KANJI) {
        if (kanji_form(text, buffers)) {
            input->data = Tcl_DStringValue(&buffers->shiftjis);
            input->length = (int) Tcl_DStringLength(&buffers->shiftjis);
        } else {
            input->hint = QR_MODE_8;
        }
    }
    return 0;
}

static void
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

static Symbol *
encode_symbol(const EncodeInput *input)
{
    const EncoderSettings &s = encoder_settings;
    QRecLevel level = (QRecLevel) s.level;
    const unsigned char *bytes = (const unsigned char *) input->data;

    if (!s.micro) {
        return (s.mode_8bit || input->use_data)
                ? QRcode_encodeData(input->length, bytes, s.version, level)
                : QRcode_encodeString(input->data, s.version, level,
                        input->hint, s.casesensitive);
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
    if (s.level > highest_level[s.version]) {
        errno = EINVAL;
        return NULL;
    }
    errno = 0;
    Symbol *symbol = (s.mode_8bit || input->use_data)
            ? QRcode_encodeDataMQR(input->length, bytes, s.version, level)
            : QRcode_encodeStringMQR(input->data, s.version, level,
                    input->hint, s.casesensitive);
    if (symbol != NULL && symbol->version != s.version) {
        /* The attempt at the asked version left its reason in errno. */
        int err = errno == ENOMEM ? ENOMEM : ERANGE;
        QRcode_free(symbol);
        errno = err;
        return NULL;
    }
    return symbol;
}

void
report_encode_failure(void)
{
    if (errno == ERANGE) {
        fprintf(stderr, "Failed to encode the input data: Input data too large\n");
    } else {
        perror("Failed to encode the input data");
    }
}

int
write_symbol(const Symbol *symbol, const char *filename)
{
    switch (encoder_settings.filetype) {
    case filetype::png:
        return emit_png(symbol, filename);
    case filetype::eps:
        return emit_eps(symbol, filename);
    case filetype::svg:
        return emit_svg(symbol, filename);
    case filetype::ansi:
    case filetype::ansi256:
        return emit_ansi(symbol, filename);
    case filetype::ascii:
        return emit_ascii(symbol, filename, 0);
    case filetype::asciii:
        return emit_ascii(symbol, filename, 1);
    case filetype::utf8:
        return emit_utf8(symbol, filename, 0);
    case filetype::ansiutf8:
        return emit_utf8(symbol, filename, 1);
    }
    fprintf(stderr, "Unknown image type.\n");
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * emit_symbol --
 *
 *	Encodes one symbol and hands it to the writer of the filetype.
 *
 * Results:
 *	0 on success, 1 on failure with a message on standard error.
 *
 *----------------------------------------------------------------------
 */

static int
emit_symbol(const EncodeInput *input, const char *filename)
{
    Symbol *symbol = encode_symbol(input);
    if (symbol == NULL) {
        report_encode_failure();
        return 1;
    }
    int status = write_symbol(symbol, filename);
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
 *	result and a message on standard error for any other failure.
 *
 * Side effects:
 *	Holds encode_lock throughout; sets quiet_zone; writes files or
 *	standard output.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_EncodeObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "string filename");
        return TCL_ERROR;
    }

    Tcl_MutexLock(&encode_lock);
    EncoderSettings &s = encoder_settings;
    const char *text = Tcl_GetString(objv[1]);
    const char *filename = Tcl_GetString(objv[2]);
    int status = 1;

    if (s.version > (s.micro ? 4 : 40)) {
        goto done;
    }
    s.quiet_zone = s.micro ? 2 : 4;
    if (s.micro && (s.version == 0 || s.structured)) {
        goto done;
    }
    {
        InputBuffers buffers;
        EncodeInput input;
        if (prepare_input(text, &buffers, &input) == 0) {
            status = s.structured ? emit_series(&input, filename)
                                  : emit_symbol(&input, filename);
        }
        release_input(&buffers);
    }

done:
    Tcl_MutexUnlock(&encode_lock);
    return status ? TCL_ERROR : TCL_OK;
}

/*
 * The output target.
 */

static int
is_stdout_name(const char *filename)
{
    return filename == NULL || strcmp(filename, "-") == 0;
}

FILE *
open_output(const char *filename)
{
    if (is_stdout_name(filename)) {
        /* Only this rendering's errors count when it is finished. */
        clearerr(stdout);
        return stdout;
    }
    FILE *stream = fopen(filename, "wb");
    if (stream == NULL) {
        int err = errno;
        fprintf(stderr, "Failed to create file: %s\n", filename);
        errno = err;
        perror(NULL);
    }
    return stream;
}

int
close_output(FILE *stream, const char *filename)
{
    int failed = 0;
    int err = 0;

    if (fflush(stream) != 0 || ferror(stream)) {
        failed = 1;
        err = errno;
    }
    if (stream == stdout) {
        clearerr(stdout);
    } else if (fclose(stream) != 0 && !failed) {
        failed = 1;
        err = errno;
    }
    if (failed) {
        fprintf(stderr, "Failed to write file: %s\n",
                is_stdout_name(filename) ? "-" : filename);
        errno = err;
        perror(NULL);
    }
    return failed;
}

void
abandon_output(FILE *stream)
{
    if (stream == stdout) {
        fflush(stdout);
        clearerr(stdout);
    } else {
        fclose(stream);
    }
}

int
image_side(const Symbol *symbol, long long limit)
{
    long long side = ((long long) symbol->width
            + 2LL * encoder_settings.quiet_zone) * encoder_settings.size;
    if (side > limit) {
        fprintf(stderr, "Image too large: a side of %lld exceeds %lld.\n",
                side, limit);
        return -1;
    }
    return (int) side;
}
