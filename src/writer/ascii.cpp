/*
 * ascii.cpp --
 *
 *	The ASCII text writer: every module two characters wide and one line
 *	high, dark modules "##" and light modules and the margin spaces; the
 *	inverted variant swaps the two, drawing the light modules. The text
 *	draws every module the same, so the module size plays no part (the
 *	command layer sets it to 1 for these types). The text is built in the
 *	target's buffer and written once.
 */

#include <string.h>

#include "../command/output.h"

/*
 *----------------------------------------------------------------------
 *
 * emit_ascii --
 *
 *	Writes symbol as ASCII text to out, inverted when variant is 1.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_ascii(const Symbol *symbol, const Geometry *g, const EncoderSettings *,
        int variant, Output *out)
{
    const int inverted = variant == 1;
    const char dark = inverted ? ' ' : '#';
    const char light = inverted ? '#' : ' ';

    Fault fault = open_output(out);
    if (failed(fault)) {
        return fault;
    }

    const int qz = g->quiet_zone;
    const int width = symbol->width;
    const size_t line_width = (size_t) g->side * 2;
    char *p = output_room(out, (line_width + 1) * (size_t) g->side);
    if (p == NULL) {
        return output_out_of_memory(out);
    }
    char *start = p;

    for (int y = -qz; y < width + qz; y++) {
        if (y < 0 || y >= width) {
            memset(p, light, line_width);
            p += line_width;
        } else {
            const unsigned char *module = symbol->data + (size_t) y * width;
            memset(p, light, (size_t) qz * 2);
            p += qz * 2;
            for (int x = 0; x < width; x++, p += 2) {
                p[0] = p[1] = (module[x] & 1) ? dark : light;
            }
            memset(p, light, (size_t) qz * 2);
            p += qz * 2;
        }
        *p++ = '\n';
    }
    out->length += (size_t) (p - start);
    return close_output(out);
}
