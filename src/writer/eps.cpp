/*
 * eps.cpp --
 *
 *	The EPS writer: a bounding box the size of the image, a procedure p
 *	that fills the unit square at a point, a scale of size points per
 *	module and one call of p per dark module, all on one line. Dark
 *	modules are filled in PostScript's default black; light modules and
 *	the margin are left unpainted, so the colours and dpi play no part.
 */

#include <limits.h>

#include "../command/output.h"

/*
 *----------------------------------------------------------------------
 *
 * emit_eps --
 *
 *	Writes symbol as Encapsulated PostScript to filename ("-": standard
 *	output). PostScript's y axis points up, so the top module row gets
 *	the highest coordinate.
 *
 * Results:
 *	0 on success, 1 on failure (message on standard error).
 *
 *----------------------------------------------------------------------
 */

int
emit_eps(const Symbol *symbol, const char *filename)
{
    const int qz = encoder_settings.quiet_zone;
    const int size = encoder_settings.size;
    int image = image_side(symbol, INT_MAX);
    if (image < 0) {
        return 1;
    }
    FILE *out = open_output(filename);
    if (out == NULL) {
        return 1;
    }

    fprintf(out, "%%!PS-Adobe-2.0 EPSF-1.2\n%%%%BoundingBox: 0 0 %d %d\n"
            "%%%%Pages: 1 1\n%%%%EndComments\n", image, image);
    fprintf(out, "/p { moveto 0 1 rlineto 1 0 rlineto 0 -1 rlineto fill }"
            " bind def %d %d scale ", size, size);
    const int width = symbol->width;
    const unsigned char *module = symbol->data;
    for (int y = 0; y < width; y++) {
        for (int x = 0; x < width; x++, module++) {
            if (*module & 1) {
                fprintf(out, "%d %d p ", x + qz, qz + width - y - 1);
            }
        }
    }
    fprintf(out, "\n%%%%EOF\n");
    return close_output(out, filename);
}
