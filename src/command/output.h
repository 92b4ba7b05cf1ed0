/*
 * output.h --
 *
 *	What the writers see: the failures they report, the output target
 *	they write to, and the writer contract.
 *
 *	Every writer takes one symbol, the settings to draw it with (a copy
 *	taken under encode_lock, which no other thread changes) and an output
 *	target that the caller has set up but not opened. It opens the target
 *	with open_output, writes the whole symbol with its margins, finishes
 *	the target with close_output, releases what it allocated on every
 *	path, reports its failures through report_failure and returns 0 on
 *	success, 1 on failure. Writers borrow the symbol; the caller frees it.
 *	A write, flush or close that fails makes the writer fail: a full disk
 *	never passes for success.
 *
 *	Commands call writers, writers call the target; the target calls
 *	neither.
 */

#ifndef VORNEL_OUTPUT_H
#define VORNEL_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "settings.h"

/*
 * Every way a command can fail. The one table in report.cpp gives each
 * its error code (the second word of -errorcode VORNEL CODE message) and
 * its message; the arguments that report_failure takes after the kind
 * are those of the message's format, given here.
 */
enum class Failure {
    too_large,          /* text does not fit */
    encode_refused,     /* library refused, errno tells why (ERANGE: too_large) */
    encode_entry,       /* a series entry without a symbol */
    no_memory,          /* an allocation of ours failed */
    create_file,        /* const char *name; errno */
    write_file,         /* const char *name; errno */
    png_writer,         /* png_create_write_struct failed */
    png_info,           /* png_create_info_struct failed */
    png_write,          /* libpng reported an error while writing */
    image_size,         /* long long side, long long limit */
    resolution,         /* int dpi */
    unknown_type,       /* filetype outside the enumeration */
    no_filename,        /* series without a file name */
    bad_character,      /* int index, int character: no UTF-8 form */

    /* Settings that contradict each other; encode refuses them silently. */
    micro_version,      /* int version */
    qr_version,         /* int version */
    micro_structured,

    /* Refused values; the setters refuse them silently. */
    bad_positive,       /* const char *what, const char *value */
    bad_version,        /* const char *value, int highest, const char *which */
    bad_level,          /* const char *value */
    bad_colour,         /* const char *value, const char *also */

    /* Failures that Tcl's own helpers word; the message is the result. */
    usage,              /* Tcl_WrongNumArgs */
    tcl_value,          /* Tcl_GetIntFromObj, Tcl_GetIndexFromObj ... */
    tcl_option          /* Tcl_GetIndexFromObj on an option name */
};

/*
 * Where a command's failures go. Failures are written to standard error
 * as they happen (the encode command's messages), unless quiet is set
 * (render, matrix) or the kind is one that encode and the setters refuse
 * without a word (contradicting settings, refused values, usage). The
 * first failure's code and one-line message are kept for -errorcode and,
 * when to_result is set, the command's result.
 */
struct Report {
    int quiet;                  /* 1: nothing goes to standard error */
    const char *code;           /* first failure's code, NULL: none yet */
    Tcl_Obj *message;           /* its message; a reference is held */
};

void report_init(Report *report, int quiet);

/*
 * Records a failure of the given kind: writes its text to standard
 * error unless the report is quiet or the kind is a silent one, and keeps
 * it when it is the first. Kinds with a system error read errno, which
 * this call leaves as it found it.
 */
void report_failure(Report *report, Failure kind, ...);

/*
 * Reports a refusal of libqrencode from errno: too_large for ERANGE,
 * else encode_refused.
 */
void report_encode_failure(Report *report);

/*
 * Hands the first failure to interp: -errorcode {VORNEL CODE message},
 * and with to_result the message as the result (else the result stays as
 * it is). Releases the kept message. Returns TCL_ERROR.
 */
int report_finish(Report *report, Tcl_Interp *interp, int to_result);

/*
 * Drops what the report holds, for a command that succeeded after all.
 */
void report_clear(Report *report);

/*
 * An output target: a file, the C library's standard output ("-"), or
 * memory. The caller sets it up with output_init_file or
 * output_init_memory, the writer opens, fills and finishes it.
 *
 * Writers that build a document put it in data (output_room and
 * output_append); a file gets it in one write when it is finished, so a
 * document costs one system call, not one per line. Writers that stream
 * (PNG, whose image can be far larger than memory) hand their bytes to
 * output_stream, which writes a file at once. A memory target keeps
 * everything in data for the caller.
 */
struct Output {
    const char *name;           /* as the script gave it, for messages */
    const char *native;         /* what fopen gets; NULL for "-" */
    int memory;                 /* 1: keep the bytes, write nothing */
    int to_stdout;              /* 1: the C library's standard output */
    FILE *stream;               /* open file or stdout, else NULL */
    char *data;                 /* bytes not yet written */
    size_t length;
    size_t capacity;
    Tcl_Interp *interp;         /* its stdout channel is flushed first */
    Report *report;
};

/*
 * Sets up a file target. name is the script's file name, used in
 * messages; "-" selects standard output. native is the name in the form
 * the system takes it (see native_file_name), NULL for "-".
 */
void output_init_file(Output *out, const char *name, const char *native,
        Tcl_Interp *interp, Report *report);
void output_init_memory(Output *out, Report *report);

/*
 * Opens the target: fopen(native, "wb") for a file; for standard output
 * the interpreter's own stdout channel is flushed first, so bytes that a
 * script wrote before come out before the symbol. Returns 0, or 1 after
 * reporting create_file.
 */
int open_output(Output *out);

/*
 * Makes room for n more bytes after the end of data and returns where
 * they go; the writer fills them and adds what it used to length. NULL
 * after reporting no_memory.
 */
char *output_room(Output *out, size_t n);

/*
 * Appends n bytes to data. 0, or 1 after reporting no_memory.
 */
int output_append(Output *out, const void *bytes, size_t n);

/*
 * Writes n bytes now: to the stream of a file target (after what data
 * holds), into data for a memory target. 0, or 1 when the write failed
 * (not reported: the caller says what failed) or memory ran out
 * (reported as no_memory).
 */
int output_stream(Output *out, const void *bytes, size_t n);

/*
 * Finishes the target: writes what data holds, then closes a file or
 * flushes standard output and leaves it open. A memory target keeps its
 * bytes. Returns 0 when everything reached the target, else 1 after
 * reporting write_file with the script's name ("-" for standard output).
 */
int close_output(Output *out);

/*
 * Finishes a target after a failure that has been reported already:
 * closes or flushes without a word and drops what data holds.
 */
void abandon_output(Output *out);

/*
 * Frees what a memory target holds once the caller has taken it.
 */
void release_output(Output *out);

/*
 * Appends the decimal digits of a non-negative n at p; returns the end.
 * Locale-free: writers never format numbers with printf, whose decimal
 * point follows LC_NUMERIC.
 */
char *put_decimal(char *p, long long n);

/*
 * Formats the non-negative value with the given number of decimals, as
 * printf's %.Nf does in the C locale, at p; returns the end. p has room
 * for 64 bytes.
 */
char *put_fixed(char *p, double value, int decimals);

/*
 * The dark modules of a symbol and their runs (a run: dark modules next
 * to each other in one row), which the writers reserve room by, so that
 * a document is built in one allocation.
 */
struct DarkCount {
    size_t modules;
    size_t runs;
};

DarkCount count_dark(const Symbol *symbol);

/*
 * Modules 64 × k to 64 × k + 63 of row y as the bits of a word, bit 0 the
 * first; a set bit is a dark module, modules past the row's end are
 * light. Writers walk the dark modules or the edges of a row by counting
 * trailing zeros: a branch per module would be mispredicted on about
 * half of them.
 */
uint64_t row_word(const Symbol *symbol, int y, int k);

/*
 * The image side (symbol side times size) of the PNG, SVG and EPS
 * writers, or -1 after reporting image_size when it is above limit (at
 * most INT_MAX, so that the side fits an int).
 */
int image_side(const Symbol *symbol, const EncoderSettings *s,
        long long limit, Report *report);

/* The writers, one per source in src/writer/. */
int emit_png(const Symbol *symbol, const EncoderSettings *s, Output *out);
int emit_svg(const Symbol *symbol, const EncoderSettings *s, Output *out);
int emit_svgpath(const Symbol *symbol, const EncoderSettings *s, Output *out);
int emit_eps(const Symbol *symbol, const EncoderSettings *s, Output *out);
int emit_ansi(const Symbol *symbol, const EncoderSettings *s, Output *out);
int emit_ascii(const Symbol *symbol, const EncoderSettings *s, Output *out,
        int inverted);
int emit_utf8(const Symbol *symbol, const EncoderSettings *s, Output *out,
        int ansi);

#endif /* VORNEL_OUTPUT_H */
