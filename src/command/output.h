/*
 * output.h --
 *
 *	What the writers see, free of Tcl: the output target they write to,
 *	the helpers they share, and the writer contract.
 *
 *	Every writer takes one symbol, its geometry (geometry.h: the quiet
 *	zone, sides and module size it is drawn with, worked out once by the
 *	pipeline), the settings to draw it with (a copy that no other thread
 *	changes; the writers read colours and dpi of it), the variant of its
 *	file type (see filetype_table) and an output target that the caller
 *	has set up but not opened. It opens the target with open_output,
 *	writes the whole symbol with its margins, finishes the target with
 *	close_output, releases what it allocated on every path, and returns
 *	an empty Fault on success or the record of its failure (it writes
 *	nothing to standard error itself). Writers borrow the symbol; the
 *	caller frees it. A write, flush or close that fails makes the writer
 *	fail: a full disk never passes for success.
 *
 *	The pipeline calls writers, writers call the target; the target calls
 *	neither.
 */

#ifndef VORNEL_OUTPUT_H
#define VORNEL_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "record.h"
#include "failure.h"
#include "geometry.h"
#include "print.h"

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
struct Placement;

struct Output {
    const char *name;           /* as the script gave it, for messages */
    const char *native;         /* what the system opens; NULL: no such form */
    int memory;                 /* 1: keep the bytes, write nothing */
    int to_stdout;              /* 1: the C library's standard output */
    int out_of_memory;          /* 1: a buffer could not grow */
    Placement *placement;       /* a file written whole (placement.h),
                                 * else NULL */
    FILE *stream;               /* open file or stdout, else NULL */
#ifdef _WIN32
    int stdout_mode;            /* stdout's mode before it was made binary */
#endif
    char *data;                 /* bytes not yet written */
    size_t length;
    size_t capacity;
    char *library;              /* room for what the writer's library
                                 * prints of its own (libpng's lines):
                                 * a writer that fails after it printed
                                 * puts its lines here, NUL-ended in at
                                 * most library_room bytes, and points
                                 * its Fault's library at them; NULL
                                 * (room 0): they are dropped */
    size_t library_room;
};

/*
 * Sets up a file target. name is the script's file name, used in
 * messages; "-" selects standard output. native is the name in the form
 * the system takes it (its bytes on Linux, a NUL-terminated UTF-16
 * string on Windows; the writers never look inside), NULL for a name
 * that has none (one holding U+0000), which fails to open.
 */
void output_init_file(Output *out, const char *name, const char *native);
void output_init_memory(Output *out);

/*
 * Opens the target: fopen(native, "wb") for a file (_wfopen on Windows,
 * where standard output is made binary for the write). With a placement
 * the file is its new file under its temporary name, made with the mode
 * it will keep, or what is at the name when that is written through.
 * Returns an empty Fault, or create_file with errno.
 */
Fault open_output(Output *out);

/*
 * Makes room for n more bytes after the end of data and returns where
 * they go; the writer fills them and adds what it used to length. NULL
 * (and out_of_memory set) when memory ran out.
 */
char *output_room(Output *out, size_t n);

/*
 * Appends n bytes to data. 0, or 1 when memory ran out.
 */
int output_append(Output *out, const void *bytes, size_t n);

/*
 * Writes n bytes now: to the stream of a file target (after what data
 * holds), into data for a memory target. 0, or 1 when the write failed
 * or memory ran out (out_of_memory tells which).
 */
int output_stream(Output *out, const void *bytes, size_t n);

/*
 * Finishes the target: writes what data holds, then closes a file or
 * flushes standard output and leaves it open. A memory target keeps its
 * bytes. Returns an empty Fault when everything reached the target, else
 * write_file with errno and the script's name ("-" for standard output).
 */
Fault close_output(Output *out);

/*
 * Finishes a target after a failure: closes or flushes without a word
 * and drops what data holds.
 */
void abandon_output(Output *out);

/*
 * Writes what data holds to a file target now, so that a writer of an
 * image of any size holds a part of it only (it calls this once data
 * holds enough for one write); a memory target keeps everything.
 * Returns an empty Fault, or write_file with errno (the target is
 * finished then).
 */
Fault output_drain(Output *out);

/*
 * Frees what a memory target holds once the caller has taken it.
 */
void release_output(Output *out);

/*
 * Abandons the target after a failed allocation and returns no_memory:
 * what a writer returns when output_room gave NULL.
 */
Fault output_out_of_memory(Output *out);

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
 * The runs of dark modules of one module row, from the left, as the
 * svgpath and PDF writers and pixel_row draw them: row_runs sets the walk
 * up, and each next_run gives the next run's first module and the module
 * after its end, 0 when the row has no more. An edge is a module that
 * differs from the one before it (the one before the first is light),
 * found by counting trailing zeros in row_word's words: edges alternate
 * between the start of a run and the module after its end. The modules
 * past the row's end are light (a whole word of them when the width is a
 * multiple of 64), so a run that ends the row has its edge there.
 */
struct RunWalk {
    const Symbol *symbol;
    int y;
    int words;                  /* width / 64 + 1: the row's words and the
                                 * light modules past its end */
    int k;                      /* the word that comes next */
    uint64_t edges;             /* the edges of word k - 1 not given yet */
    uint64_t before;            /* the last module of word k - 1 */
};

inline RunWalk
row_runs(const Symbol *symbol, int y)
{
    return RunWalk{symbol, y, symbol->width / 64 + 1, 0, 0, 0};
}

inline int
next_edge(RunWalk *walk, int *x)
{
    while (__builtin_expect(walk->edges == 0, 0)) {
        if (walk->k == walk->words) {
            return 0;
        }
        const uint64_t w = 64 * walk->k < walk->symbol->width
                ? row_word(walk->symbol, walk->y, walk->k) : 0;
        walk->edges = w ^ ((w << 1) | walk->before);
        walk->before = w >> 63;
        walk->k++;
    }
    *x = 64 * (walk->k - 1) + __builtin_ctzll(walk->edges);
    walk->edges &= walk->edges - 1;
    return 1;
}

inline int
next_run(RunWalk *walk, int *start, int *end)
{
    return next_edge(walk, start) && next_edge(walk, end);
}

/*
 * One pixel row of the image that module row y makes with the geometry
 * (a row of the margin for y < 0 or y >= width): one bit a pixel, the
 * first in bit 7 of row[0], dark = 1, the bits past the image side 0.
 * row holds (g->image_side + 7) / 8 bytes.
 */
void pixel_row(const Symbol *symbol, const Geometry *g, int y,
        unsigned char *row);

/*
 * What a writer returns for a dpi it cannot draw at: a physical size
 * that prints as 0, a resolution its format cannot hold.
 */
inline Fault
resolution_fault(int dpi)
{
    return fault_with<Failure::resolution>(dpi);
}

/*
 * check_image_side, then open_output: how a drawing that is built whole
 * starts.
 */
Fault open_image(const Geometry *g, long long limit, Output *out);

/*
 * A bitmap written row by row: its side in pixels and a row for
 * pixel_row (row_bytes = (side + 7) / 8, from malloc).
 */
struct Bitmap {
    int side;
    size_t row_bytes;
    unsigned char *row;
};

/*
 * The largest side of an uncompressed bitmap, as PNG's: a million pixels
 * a side is already 125 GB of PBM (and five times that of XBM text), and
 * nothing of the kind is meant to reach a disk by one call.
 */
#define BITMAP_SIDE_MAX 1000000

/*
 * open_image with a limit of BITMAP_SIDE_MAX, with the row allocated: how
 * a bitmap starts. On failure nothing is left to free.
 */
Fault open_bitmap(const Geometry *g, Bitmap *bitmap, Output *out);

/*
 * The writers, one per source in src/writer/. The SVG writer's variant is
 * 1 for the compact document of one path; the ANSI writer's 1 for
 * 256-colour codes; the ASCII writer's 1 for inverted; the UTF-8
 * writer's 1 for ANSI codes.
 */
WriterProc emit_png, emit_svg, emit_eps, emit_ansi, emit_ascii, emit_utf8,
        emit_pdf, emit_xbm, emit_pbm;

#endif /* VORNEL_OUTPUT_H */
