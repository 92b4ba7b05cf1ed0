/*
 * series.cpp --
 *
 *	Structured-append output: the text split over up to 16 QR Code
 *	symbols, each written to its own numbered file through the writer of
 *	the file type.
 */

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "command.h"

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

SymbolList *
encode_series(const EncodeInput *input, const EncoderSettings *s)
{
    QRecLevel level = (QRecLevel) s->level;

    if (s->mode_8bit || input->use_data) {
        return QRcode_encodeDataStructured(input->length,
                (const unsigned char *) input->data, s->version, level);
    }
    return QRcode_encodeStringStructured(input->data, s->version, level,
            input->hint, s->casesensitive);
}

const char *
series_suffix(filetype type)
{
    switch (type) {
    case filetype::png:
        return ".png";
    case filetype::eps:
        return ".eps";
    case filetype::svg:
    case filetype::svgpath:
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
 *	however long; a name the system refuses fails at its open. Each name
 *	reaches the system in the form Tcl's own open would give it.
 *
 * Results:
 *	0 when every file was written; 1 otherwise (reported). A failing
 *	writer does not stop the walk.
 *
 *----------------------------------------------------------------------
 */

int
emit_series(const EncodeInput *input, EncoderSettings *s, Tcl_Obj *filename,
        Tcl_Interp *interp, Report *report)
{
    const char *suffix = series_suffix(s->filetype);
    if (suffix == NULL) {
        report_failure(report, Failure::unknown_type);
        return 1;
    }
    if (filename == NULL) {
        report_failure(report, Failure::no_filename);
        return 1;
    }

    Tcl_Size base_length;
    const char *base = Tcl_GetStringFromObj(filename, &base_length);
    const Tcl_Size suffix_length = (Tcl_Size) strlen(suffix);
    const char *file_suffix = "";
    if (base_length > suffix_length
            && strcasecmp(base + base_length - suffix_length, suffix) == 0) {
        file_suffix = base + base_length - suffix_length;
        base_length -= suffix_length;
    }

    SymbolList *list = encode_series(input, s);
    if (list == NULL) {
        report_encode_failure(report);
        return 1;
    }

    int failed = 0;
    int counter = 1;
    for (SymbolList *entry = list; entry != NULL; entry = entry->next) {
        if (entry->code == NULL) {
            report_failure(report, Failure::encode_entry);
            failed = 1;
            break;
        }
        char number[16];
        snprintf(number, sizeof number, "-%02d", counter);
        Tcl_Obj *name = Tcl_NewStringObj(base, base_length);
        Tcl_IncrRefCount(name);
        Tcl_AppendToObj(name, number, -1);
        Tcl_AppendToObj(name, file_suffix, -1);

        Tcl_DString native;
        Tcl_DStringInit(&native);
        Output out;
        output_init_file(&out, Tcl_GetString(name),
                native_file_name(name, &native), interp, report);
        if (write_symbol(entry->code, s, &out, 1) != 0) {
            failed = 1;
        }
        Tcl_DStringFree(&native);
        Tcl_DecrRefCount(name);
        counter++;
    }

    QRcode_List_free(list);
    return failed;
}
