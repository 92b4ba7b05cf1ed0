/*
 * eps.cpp --
 *
 *	The EPS writer: a bounding box the size of the image, a procedure p
 *	that fills the unit square at a point, a scale of size points per
 *	module and one call of p per dark module, all on one line. Dark
 *	modules are filled in PostScript's default black; light modules and
 *	the margin are left unpainted, so the colours and dpi play no part.
 *	The document is built in the target's buffer and written once.
 */

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../command/output.h"

/* Copies a string literal, whose length the compiler knows. */
#define PUT_LITERAL(p, text) \
    (memcpy((p), (text), sizeof(text) - 1), (p) + sizeof(text) - 1)

/*
 * Makes " y p " at p (at most 14 bytes); returns the end.
 */
static char *
put_row_tail(char *p, int y)
{
    *p++ = ' ';
    p = put_decimal(p, y);
    return PUT_LITERAL(p, " p ");
}

/*
 *----------------------------------------------------------------------
 *
 * emit_eps --
 *
 *	Writes symbol as Encapsulated PostScript to out. PostScript's y axis
 *	points up, so the top module row gets the highest coordinate.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_eps(const Symbol *symbol, const Geometry *g, const EncoderSettings *,
        int, Output *out)
{
    const int qz = g->quiet_zone;
    Fault fault = open_image(g, INT_MAX, out);
    if (failed(fault)) {
        return fault;
    }

    char *p = output_room(out, 256);
    if (p == NULL) {
        return output_out_of_memory(out);
    }
    char *start = p;
    p = PUT_LITERAL(p, "%!PS-Adobe-2.0 EPSF-1.2\n%%BoundingBox: 0 0 ");
    p = put_decimal(p, g->image_side);
    *p++ = ' ';
    p = put_decimal(p, g->image_side);
    p = PUT_LITERAL(p, "\n%%Pages: 1 1\n%%EndComments\n"
            "/p { moveto 0 1 rlineto 1 0 rlineto 0 -1 rlineto fill } bind def ");
    p = put_decimal(p, g->module_size);
    *p++ = ' ';
    p = put_decimal(p, g->module_size);
    p = PUT_LITERAL(p, " scale ");
    out->length += (size_t) (p - start);

    /*
     * Each call is "x y p ": the digits of every x are made once, in
     * slots of 16 bytes, and " y p " once per row; both are copied whole
     * and the write position advanced by their length, so the room
     * reserved allows for the overshoot of one slot.
     */
    const int width = symbol->width;
    char (*columns)[16] = (char (*)[16]) malloc((size_t) width * 16);
    if (columns == NULL) {
        return output_out_of_memory(out);
    }
    for (int x = 0; x < width; x++) {
        columns[x][15] = (char) (put_decimal(columns[x], x + qz) - columns[x]);
    }
    char row_tail[16];
    const size_t longest_tail = (size_t) (put_row_tail(row_tail, qz + width - 1)
            - row_tail);
    const DarkCount dark = count_dark(symbol);
    p = output_room(out, dark.modules * ((size_t) columns[width - 1][15]
            + longest_tail) + 16);
    if (p == NULL) {
        free(columns);
        return output_out_of_memory(out);
    }
    start = p;
    for (int y = 0; y < width; y++) {
        const size_t tail_length = (size_t) (put_row_tail(row_tail,
                qz + width - y - 1) - row_tail);
        for (int k = 0; 64 * k < width; k++) {
            for (uint64_t w = row_word(symbol, y, k); w != 0; w &= w - 1) {
                const char *column = columns[64 * k + __builtin_ctzll(w)];
                memcpy(p, column, 16);
                p += column[15];
                memcpy(p, row_tail, 16);
                p += tail_length;
            }
        }
    }
    out->length += (size_t) (p - start);
    free(columns);
    if (output_append(out, "\n%%EOF\n", 7) != 0) {
        return output_out_of_memory(out);
    }
    return close_output(out);
}
