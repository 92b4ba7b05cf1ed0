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
emit_pbm(const Symbol *symbol, const EncoderSettings *s, int, Output *out)
{
    Bitmap bitmap;
    Fault fault = open_bitmap(symbol, s, &bitmap, out);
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
    const int qz = s->quiet_zone;
    for (int y = -qz; y < symbol->width + qz; y++) {
        pixel_row(symbol, s, y, bitmap.row);
        for (int i = 0; i < s->size; i++) {
            if (output_append(out, bitmap.row, bitmap.row_bytes) != 0) {
                free(bitmap.row);
                return output_out_of_memory(out);
            }
            fault = output_drain(out, DRAIN);
            if (failed(fault)) {
                free(bitmap.row);
                return fault;
            }
        }
    }
    free(bitmap.row);
    return close_output(out);
}
