/*
 * draw.cpp --
 *
 *	The second step of the symbol pipeline: the walk that hands each
 *	symbol to its sink, through the writer of the file type for a file
 *	or memory, and the writing of a text's files whole or not at all.
 *	Free of Tcl, so that it runs in any thread.
 */

#include <stdlib.h>
#include <string.h>

#include "pipeline.h"
#include "placement.h"

/*
 * The modules of a symbol as width × width bytes '0' and '1' in *data,
 * followed by as many letters of their kinds (style.h), row by row.
 * 0, or 1 when memory ran out.
 */
static int
module_bytes(const Symbol *symbol, const EncoderSettings *s, char **data,
        size_t *length)
{
    const size_t count = (size_t) symbol->width * (size_t) symbol->width;
    char *bytes = (char *) malloc(2 * count);
    if (bytes == NULL) {
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        bytes[i] = (char) ('0' + (symbol->data[i] & 1));
    }
    unsigned char *kinds = (unsigned char *) bytes + count;
    module_kinds(symbol, s->micro, s->style, kinds);
    for (size_t i = 0; i < count; i++) {
        kinds[i] = (unsigned char) module_kind_table[kinds[i]].letter;
    }
    *data = bytes;
    *length = 2 * count;
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * draw_one --
 *
 *	Hands symbol i, of the level given, to the sink: its modules, or
 *	the writer of the file type with the symbol's geometry.
 *
 * Results:
 *	An empty Fault with *drawn filled, or the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_one(const Symbol *symbol, int i, int level, const EncoderSettings *s,
        const Destination *dest, Placement *placement, Drawn *drawn,
        Run *run)
{
    Geometry geometry = symbol_geometry(symbol, s);
    memset(drawn, 0, sizeof *drawn);
    drawn->version = symbol->version;
    drawn->level = level;
    drawn->width = symbol->width;
    drawn->margin = geometry.quiet_zone;

    if (dest->sink == Sink::modules) {
        return module_bytes(symbol, s, &drawn->data, &drawn->length) == 0
                ? fault_of(Failure::none) : fault_of(Failure::no_memory);
    }

    const FileType &type = filetype_table[(int) s->filetype];
    Output out;
    if (dest->sink == Sink::memory) {
        output_init_memory(&out);
    } else {
        output_init_file(&out, dest->names[i], dest->native[i]);
        out.placement = placement;
    }
    out.library = run->library + run->library_used;
    out.library_room = sizeof run->library - run->library_used;
    run->wrote = 1;
    unsigned char *kinds = NULL;
    if (geometry.style != NULL) {
        kinds = (unsigned char *) malloc((size_t) symbol->width
                * (size_t) symbol->width);
        if (kinds == NULL) {
            return fault_of(Failure::no_memory);
        }
        module_kinds(symbol, s->micro, geometry.style, kinds);
        geometry.kinds = kinds;
    }
    Fault fault = type.writer(symbol, &geometry, s, type.variant, &out);
    free(kinds);
    if (fault.library != NULL) {
        /* The lines stay for the fault; the next writer's go after. */
        run->library_used += strlen(fault.library) + 1;
    }
    if (failed(fault) || dest->sink != Sink::memory) {
        release_output(&out);
        return fault;
    }
    /* The buffer goes to the caller as it stands. */
    drawn->data = out.data;
    drawn->length = out.length;
    return fault;
}

/*
 * Walks the symbols; see draw_symbols. With placements, symbol i is
 * written as placement[i] says.
 */
static void
walk(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Placement placement[], Run *run)
{
    for (int i = 0; i < symbols->count; i++) {
        if (symbols->symbol[i] == NULL) {
            run->fault[run->faults++] = fault_of(Failure::encode_entry);
            return;
        }
        Drawn drawn;
        Fault fault = draw_one(symbols->symbol[i], i, symbols->level, s, dest,
                placement != NULL ? &placement[i] : NULL, &drawn, run);
        if (failed(fault)) {
            run->fault[run->faults++] = fault;
            if (!dest->keep_going) {
                return;
            }
            continue;
        }
        run->drawn[run->count++] = drawn;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * draw_whole --
 *
 *	Writes the files of a text whole or not at all. What is at every
 *	name is looked at first, so that a name that cannot be written
 *	fails the text before anything is written; then every symbol is
 *	written (a new file under a temporary name, or through a FIFO or
 *	device), and only then do all take their names, in one short step
 *	that puts every name back as it was when one fails.
 *
 *----------------------------------------------------------------------
 */

static void
draw_whole(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run)
{
    Placement placement[MAX_SERIES];
    int found = 0;
    while (found < symbols->count) {
        Fault fault = find_target(dest->names[found], dest->native[found],
                &placement[found]);
        found++;
        if (failed(fault)) {
            run->fault[run->faults++] = fault;
            break;
        }
    }
    if (run->faults == 0) {
        walk(symbols, s, dest, placement, run);
    }
    if (run->faults == 0) {
        Fault fault = place_files(placement, symbols->count);
        if (failed(fault)) {
            run->fault[run->faults++] = fault;
        }
    }
    for (int i = 0; i < found; i++) {
        drop_placement(&placement[i], run->faults == 0);
    }
}

void
draw_symbols(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run)
{
    memset(run, 0, sizeof *run);
    if (dest->sink == Sink::files && dest->whole) {
        draw_whole(symbols, s, dest, run);
    } else {
        walk(symbols, s, dest, NULL, run);
    }
}

void
release_run(Run *run)
{
    for (int i = 0; i < run->count; i++) {
        free(run->drawn[i].data);
        run->drawn[i].data = NULL;
    }
}
