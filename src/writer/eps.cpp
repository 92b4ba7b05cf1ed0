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
#include <string.h>

#include "../command/output.h"

static char *
put_text(char *p, const char *text, size_t length)
{
    memcpy(p, text, length);
    return p + length;
}

#define PUT_LITERAL(p, text) put_text((p), (text), sizeof(text) - 1)

/*
 *----------------------------------------------------------------------
 *
 * emit_eps --
 *
 *	Writes symbol as Encapsulated PostScript to out. PostScript's y axis
 *	points up, so the top module row gets the highest coordinate.
 *
 * Results:
 *	0 on success, 1 on failure (reported).
 *
 *----------------------------------------------------------------------
 */

int
emit_eps(const Symbol *symbol, const EncoderSettings *s, Output *out)
{
    const int qz = s->quiet_zone;
    int image = image_side(symbol, s, INT_MAX, out->report);
    if (image < 0) {
        return 1;
    }
    if (open_output(out) != 0) {
        return 1;
    }

    char *p = output_room(out, 256);
    if (p == NULL) {
        abandon_output(out);
        return 1;
    }
    char *start = p;
    p = PUT_LITERAL(p, "%!PS-Adobe-2.0 EPSF-1.2\n%%BoundingBox: 0 0 ");
    p = put_decimal(p, image);
    *p++ = ' ';
    p = put_decimal(p, image);
    p = PUT_LITERAL(p, "\n%%Pages: 1 1\n%%EndComments\n"
            "/p { moveto 0 1 rlineto 1 0 rlineto 0 -1 rlineto fill } bind def ");
    p = put_decimal(p, s->size);
    *p++ = ' ';
    p = put_decimal(p, s->size);
    p = PUT_LITERAL(p, " scale ");
    out->length += (size_t) (p - start);

    /*
     * Each call is "x y p ": the row's y is made once per row.
     */
    const int width = symbol->width;
    const unsigned char *module = symbol->data;
    for (int y = 0; y < width; y++) {
        char row_tail[16];
        char *t = row_tail;
        *t++ = ' ';
        t = put_decimal(t, qz + width - y - 1);
        t = PUT_LITERAL(t, " p ");
        const size_t tail_length = (size_t) (t - row_tail);

        p = output_room(out, (size_t) width * (12 + tail_length));
        if (p == NULL) {
            abandon_output(out);
            return 1;
        }
        start = p;
        for (int x = 0; x < width; x++, module++) {
            if (*module & 1) {
                p = put_decimal(p, x + qz);
                p = put_text(p, row_tail, tail_length);
            }
        }
        out->length += (size_t) (p - start);
    }
    if (output_append(out, "\n%%EOF\n", 7) != 0) {
        abandon_output(out);
        return 1;
    }
    return close_output(out);
}
