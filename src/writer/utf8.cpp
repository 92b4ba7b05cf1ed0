/*
 * utf8.cpp --
 *
 *	The UTF-8 block text writer: two module rows per line, one character
 *	per module column. Light modules and the margin are drawn in the
 *	terminal's foreground colour, dark modules are what is left blank,
 *	so the plain variant reads on a dark terminal. With ansi set, every
 *	line is wrapped in codes for a black background and a bright white
 *	foreground, which reads on any terminal. Leaves size as it is. The
 *	text is built in the target's buffer and written once.
 */

#include <string.h>

#include "../command/output.h"

/*
 * The character of a column by its dark modules (upper 2, lower 1): U+2588
 * full block, U+2580 upper half block, U+2584 lower half block, a space.
 * Each is copied as four bytes and counted by its length.
 */
static const char cells[4][4] = {
    "\xe2\x96\x88", "\xe2\x96\x80", "\xe2\x96\x84", " "
};
static const unsigned char cell_length[4] = {3, 3, 3, 1};
static const char *const full_block = cells[0];

static char *
put_blocks(char *p, int count)
{
    for (int i = 0; i < count; i++) {
        p = put_bytes(p, full_block, 3);
    }
    return p;
}

/*
 *----------------------------------------------------------------------
 *
 * emit_utf8 --
 *
 *	Writes symbol as UTF-8 block text to out, with ANSI colour codes
 *	when variant is 1. The last line of an odd-width symbol covers one
 *	module row; its lower halves are light.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_utf8(const Symbol *symbol, const Geometry *g, const EncoderSettings *,
        int variant, Output *out)
{
    Fault fault = open_output(out);
    if (failed(fault)) {
        return fault;
    }
    const char *prefix = variant == 1 ? "\033[40;37;1m" : "";
    const char *suffix = variant == 1 ? "\033[0m" : "";
    const size_t prefix_length = strlen(prefix);
    const size_t suffix_length = strlen(suffix);

    const int qz = g->quiet_zone;
    const int width = symbol->width;
    const int side = g->side;
    /* Never less margin than asked for: an odd one gets a row more. */
    const int margin_lines = (qz + 1) / 2;
    const int lines = 2 * margin_lines + (width + 1) / 2;
    const size_t line_room = prefix_length + (size_t) side * 3
            + suffix_length + 1;
    /* One byte more: a one-byte cell is copied as four. */
    char *p = output_room(out, line_room * (size_t) lines + 4);
    if (p == NULL) {
        return output_out_of_memory(out);
    }
    char *start = p;

    for (int line = 0; line < lines; line++) {
        p = put_bytes(p, prefix, prefix_length);
        int y = (line - margin_lines) * 2;
        if (y < 0 || y >= width) {
            p = put_blocks(p, side);
        } else {
            const unsigned char *upper_row = symbol->data + (size_t) y * width;
            const unsigned char *lower_row = upper_row + width;
            p = put_blocks(p, qz);
            const int last = y + 1 >= width;
            for (int x = 0; x < width; x++) {
                int cell = (upper_row[x] & 1) << 1;
                if (!last) {
                    cell |= lower_row[x] & 1;
                }
                memcpy(p, cells[cell], 4);
                p += cell_length[cell];
            }
            p = put_blocks(p, qz);
        }
        p = put_bytes(p, suffix, suffix_length);
        *p++ = '\n';
    }
    out->length += (size_t) (p - start);
    return close_output(out);
}
