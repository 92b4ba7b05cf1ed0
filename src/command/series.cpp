/*
 * series.cpp --
 *
 *	Structured-append output: the text split over up to 16 QR Code
 *	symbols, each written to its own numbered file through the writer of
 *	the current file type. Runs inside the encode command's hold of
 *	encode_lock.
 */

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "command.h"
#include "output.h"

/*
 *----------------------------------------------------------------------
 *
 * encode_series --
 *
 *	Makes the one structured libqrencode call that the settings select.
 *
 * Results:
 *	The list of symbols, or NULL with errno set by the library.
 *
 *----------------------------------------------------------------------
 */

static SymbolList *
encode_series(const EncodeInput *input)
{
    const EncoderSettings &s = encoder_settings;
    QRecLevel level = (QRecLevel) s.level;

    if (s.mode_8bit || input->use_data) {
        return QRcode_encodeDataStructured(input->length,
                (const unsigned char *) input->data, s.version, level);
    }
    return QRcode_encodeStringStructured(input->data, s.version, level,
            input->hint, s.casesensitive);
}

static const char *
format_suffix(filetype type)
{
    switch (type) {
    case filetype::png:
        return ".png";
    case filetype::eps:
        return ".eps";
    case filetype::svg:
        return ".svg";
    case filetype::ansi:
    case filetype::ansi256:
    case filetype::ascii:
    case filetype::asciii:
    case filetype::utf8:
    case filetype::ansiutf8:
        return ".txt";
    }
    return NULL;
}

/*
 *----------------------------------------------------------------------
 *
 * emit_series --
 *
 *	Writes the series to files named base-NN suffix: the suffix is the
 *	format's (".png", ".txt" ...) as the caller wrote it at the end of
 *	filename, in the caller's case; a name that does not end in it keeps
 *	all of it as the base and gets no suffix. The whole name is built,
 *	however long; a name the system refuses fails at its open.
 *
 * Results:
 *	0 when every file was written; 1 otherwise (messages on standard
 *	error). A failing writer does not stop the walk.
 *
 *----------------------------------------------------------------------
 */

int
emit_series(const EncodeInput *input, const char *filename)
{
    const char *suffix = format_suffix(encoder_settings.filetype);
    if (suffix == NULL) {
        fprintf(stderr, "Unknown image type.\n");
        return 1;
    }
    if (filename == NULL) {
        fprintf(stderr, "An output filename must be specified to store the structured images.\n");
        return 1;
    }

    /*
     * The name of one file is base, "-", at most two digits (a series
     * has at most 16 symbols) and the suffix, so base length + 8 bytes
     * hold any of them.
     */
    size_t base_length = strlen(filename);
    size_t suffix_length = strlen(suffix);
    const char *file_suffix = "";
    if (base_length > suffix_length
            && strcasecmp(filename + base_length - suffix_length, suffix) == 0) {
        file_suffix = filename + base_length - suffix_length;
        base_length -= suffix_length;
    }
    size_t name_size = base_length + strlen(file_suffix) + 8;
    char *name = (char *) malloc(name_size);
    if (name == NULL) {
        fprintf(stderr, "Failed to allocate memory.\n");
        return 1;
    }

    SymbolList *list = encode_series(input);
    if (list == NULL) {
        report_encode_failure();
        free(name);
        return 1;
    }

    int failed = 0;
    int counter = 1;
    for (SymbolList *entry = list; entry != NULL; entry = entry->next) {
        if (entry->code == NULL) {
            fprintf(stderr, "Failed to encode the input data.\n");
            failed = 1;
            break;
        }
        snprintf(name, name_size, "%.*s-%02d%s", (int) base_length, filename,
                counter, file_suffix);
        if (write_symbol(entry->code, name) != 0) {
            failed = 1;
        }
        counter++;
    }

    QRcode_List_free(list);
    free(name);
    return failed;
}
