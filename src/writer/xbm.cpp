/*
 * xbm.cpp --
 *
 *	The XBM writer: the X bitmap text that Tk's bitmap image reads, of
 *	the image at the module size with the quiet zone. Always named
 *	qrcode, so that render, encode and each symbol of a series give the
 *	same text for the same symbol. Each row is padded to whole bytes,
 *	the first pixel of a byte in its least significant bit, dark = 1.
 *	Colours and dpi play no part: Tk's bitmap image takes -foreground
 *	and -background itself.
 *
 *	The bytes run on across rows, twelve to a line as "0x%02x", each
 *	line indented by three spaces. The text grows with the square of the
 *	module size, so it is handed to a file in parts (output_drain).
 */

#include <stdlib.h>
#include <string.h>

#include "../command/output.h"

/* What a file target is given at once; bytes on one line. */
enum { DRAIN = 1 << 18, PER_LINE = 12 };

/*
 * "0xHH, " for every byte of a pixel row (first pixel in bit 7), HH the
 * byte with its bits reversed: the first pixel goes to bit 0 as XBM has
 * it. Padded to 8 bytes, so that an entry is copied as one word.
 */
struct HexTable {
    char text[256][8];
};

static constexpr HexTable
make_hex_table()
{
    const char *digits = "0123456789abcdef";
    HexTable table{};
    for (int b = 0; b < 256; b++) {
        int reversed = 0;
        for (int i = 0; i < 8; i++) {
            reversed |= ((b >> i) & 1) << (7 - i);
        }
        char *t = table.text[b];
        t[0] = '0';
        t[1] = 'x';
        t[2] = digits[reversed >> 4];
        t[3] = digits[reversed & 15];
        t[4] = ',';
        t[5] = ' ';
    }
    return table;
}

static constexpr HexTable hex_table = make_hex_table();

/*
 *----------------------------------------------------------------------
 *
 * emit_xbm --
 *
 *	Writes symbol as X bitmap text to out.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_xbm(const Symbol *symbol, const Geometry *g, const EncoderSettings *,
        int, Output *out)
{
    Bitmap bitmap;
    Fault fault = open_bitmap(g, &bitmap, out);
    if (failed(fault)) {
        return fault;
    }

    char head[160];
    char *p = put_text(head, "#define qrcode_width ");
    p = put_decimal(p, bitmap.side);
    p = put_text(p, "\n#define qrcode_height ");
    p = put_decimal(p, bitmap.side);
    p = put_text(p, "\nstatic unsigned char qrcode_bits[] = {\n");
    if (output_append(out, head, (size_t) (p - head)) != 0) {
        free(bitmap.row);
        return output_out_of_memory(out);
    }

    /*
     * A pixel row takes 6 bytes a byte, the indents of the lines it
     * starts, and the overshoot of the last entry copied whole.
     */
    const size_t room = bitmap.row_bytes * 6
            + (bitmap.row_bytes / PER_LINE + 2) * 3 + 8;
    const int qz = g->quiet_zone;
    int column = 0;
    for (int y = -qz; y < symbol->width + qz; y++) {
        pixel_row(symbol, g, y, bitmap.row);
        for (int i = 0; i < g->module_size; i++) {
            /* Before a row, not after: the end below edits the last. */
            if (out->length >= DRAIN) {
                fault = output_drain(out);
                if (failed(fault)) {
                    free(bitmap.row);
                    return fault;
                }
            }
            p = output_room(out, room);
            if (p == NULL) {
                free(bitmap.row);
                return output_out_of_memory(out);
            }
            char *start = p;
            /* A line's worth of entries at a time. */
            for (size_t b = 0; b < bitmap.row_bytes; ) {
                if (column == 0) {
                    memcpy(p, "   ", 3);
                    p += 3;
                }
                size_t n = bitmap.row_bytes - b;
                if (n > (size_t) (PER_LINE - column)) {
                    n = (size_t) (PER_LINE - column);
                }
                for (size_t j = 0; j < n; j++) {
                    memcpy(p, hex_table.text[bitmap.row[b + j]], 8);
                    p += 6;
                }
                b += n;
                column += (int) n;
                if (column == PER_LINE) {
                    p[-1] = '\n';
                    column = 0;
                }
            }
            out->length += (size_t) (p - start);
        }
    }
    free(bitmap.row);

    /* The last entry ends the list in place of its ", " or ",\n". */
    out->length -= 2;
    if (output_append(out, "};\n", 3) != 0) {
        return output_out_of_memory(out);
    }
    return close_output(out);
}
