/*
 * pbm.cpp --
 *
 *	The PBM writer: a binary portable bitmap (P4) of the image at the
 *	module size with the quiet zone, one bit a pixel, dark = 1 (black),
 *	each row padded to whole bytes. Colours and dpi play no part: the
 *	format has neither. An image grows with the square of the module
 *	size, so it is handed to a file in parts (output_drain) rather than
 *	built whole.
 */

#include <stdlib.h>
#include <string.h>

#include "../command/output.h"

/* What a file target is given at once. */
enum { DRAIN = 1 << 18 };

/*
 *----------------------------------------------------------------------
 *
 * emit_pbm --
 *
 *	Writes symbol as a P4 bitmap to out: the header "P4", the side and
 *	the side again, then the rows from the top, each pixel row of a
 *	module row the same bytes.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_pbm(const Symbol *symbol, const Geometry *g, const EncoderSettings *,
        int, Output *out)
{
    Bitmap bitmap;
    Fault fault = open_bitmap(g, &bitmap, out);
    if (failed(fault)) {
        return fault;
    }

    char head[64];
    char *p = put_text(head, "P4\n");
    p = put_decimal(p, bitmap.side);
    *p++ = ' ';
    p = put_decimal(p, bitmap.side);
    *p++ = '\n';
    if (output_append(out, head, (size_t) (p - head)) != 0) {
        free(bitmap.row);
        return output_out_of_memory(out);
    }
    /*
     * The pixel rows of a module row go out in groups of as many as fill
     * one write, copies of the row made once.
     */
    const size_t group = bitmap.row_bytes < DRAIN ? DRAIN / bitmap.row_bytes : 1;
    const int qz = g->quiet_zone;
    for (int y = -qz; y < symbol->width + qz; y++) {
        pixel_row(symbol, g, y, bitmap.row);
        for (size_t left = (size_t) g->module_size; left > 0; ) {
            const size_t rows = left < group ? left : group;
            p = output_room(out, rows * bitmap.row_bytes);
            if (p == NULL) {
                free(bitmap.row);
                return output_out_of_memory(out);
            }
            for (size_t i = 0; i < rows; i++) {
                memcpy(p + i * bitmap.row_bytes, bitmap.row, bitmap.row_bytes);
            }
            out->length += rows * bitmap.row_bytes;
            left -= rows;
            if (out->length >= DRAIN) {
                fault = output_drain(out);
                if (failed(fault)) {
                    free(bitmap.row);
                    return fault;
                }
            }
        }
    }
    free(bitmap.row);
    return close_output(out);
}
