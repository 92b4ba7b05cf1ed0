/*
 * output.h --
 *
 *	The output target and the writer contract.
 *
 *	Every writer takes one symbol and a file name, reads the settings
 *	record, opens its target with open_output, writes the whole symbol
 *	with its margins, finishes the target with close_output, releases
 *	what it allocated on every path, writes its own diagnostics to the
 *	standard error stream and returns 0 on success, 1 on failure. Writers
 *	run with encode_lock held and borrow the symbol; the caller frees it.
 *
 *	A write, flush or close that fails makes the writer fail: a full disk
 *	never passes for success.
 */

#ifndef VORNEL_OUTPUT_H
#define VORNEL_OUTPUT_H

#include <stdio.h>
#include "settings.h"

/*
 * Opens the target: NULL or "-" selects the C library's standard output
 * (never the interpreter's stdout channel); any other name is opened with
 * fopen(name, "wb"). On failure writes "Failed to create file: %s\n" and
 * the system's text to standard error and returns NULL.
 */
FILE *open_output(const char *filename);

/*
 * Finishes the target: closes a file; flushes standard output and leaves
 * it open. Returns 0 when everything written reached the target, else
 * writes "Failed to write file: %s\n" (the name, "-" for standard output)
 * and the system's text to standard error and returns 1.
 */
int close_output(FILE *stream, const char *filename);

/*
 * Finishes a target after a failure that has been reported already:
 * closes or flushes without a word.
 */
void abandon_output(FILE *stream);

/*
 * The image side (symbol side times size) of the PNG, SVG and EPS
 * writers, or -1 after writing a message to standard error when it is
 * above limit (at most INT_MAX, so that the side fits an int).
 */
int image_side(const Symbol *symbol, long long limit);

/* The writers, one per source in src/writer/. */
int emit_png(const Symbol *symbol, const char *filename);
int emit_svg(const Symbol *symbol, const char *filename);
int emit_eps(const Symbol *symbol, const char *filename);
int emit_ansi(const Symbol *symbol, const char *filename);
int emit_ascii(const Symbol *symbol, const char *filename, int inverted);
int emit_utf8(const Symbol *symbol, const char *filename, int ansi);

/*
 * Hands a symbol to the writer of the current filetype. Writes
 * "Unknown image type.\n" and returns 1 for a value outside the
 * enumeration.
 */
int write_symbol(const Symbol *symbol, const char *filename);

#endif /* VORNEL_OUTPUT_H */
