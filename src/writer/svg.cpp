/*
 * svg.cpp --
 *
 *	The SVG writer: an SVG 1.1 document whose user units are modules, a
 *	background rectangle over symbol and margin and one rectangle per
 *	dark module. The physical size follows from size and dpi, the fills
 *	and their opacity from the colours. The root asks for crisp edges:
 *	anti-aliased neighbours otherwise show hairline seams that make a
 *	symbol unreadable at widths that are not whole pixels per module.
 */

#include <limits.h>

#include "../command/output.h"

/*
 *----------------------------------------------------------------------
 *
 * emit_svg --
 *
 *	Writes symbol as an SVG document to filename ("-": standard output).
 *
 * Results:
 *	0 on success, 1 on failure (message on standard error).
 *
 *----------------------------------------------------------------------
 */

int
emit_svg(const Symbol *symbol, const char *filename)
{
    const EncoderSettings &s = encoder_settings;
    int image = image_side(symbol, INT_MAX);
    if (image < 0) {
        return 1;
    }
    FILE *out = open_output(filename);
    if (out == NULL) {
        return 1;
    }

    const int side = symbol->width + 2 * s.quiet_zone;
    /* Held in single precision: 3.175 prints as 3.18, not 3.17. */
    const float dpcm = (float) (s.dpi * (100.0 / 2.54) / 100.0);
    const double physical = image / (double) dpcm;
    char fg[7], bg[7];
    snprintf(fg, sizeof fg, "%02x%02x%02x", s.foreground.red,
            s.foreground.green, s.foreground.blue);
    snprintf(bg, sizeof bg, "%02x%02x%02x", s.background.red,
            s.background.green, s.background.blue);
    const float fg_opacity = (float) (s.foreground.alpha / 255.0);
    const float bg_opacity = (float) (s.background.alpha / 255.0);

    fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
    fprintf(out, "<!-- Created with qrencode %s (https://fukuchi.org/works/qrencode/index.html) -->\n",
            QRcode_APIVersionString());
    fprintf(out, "<svg width=\"%0.2fcm\" height=\"%0.2fcm\" viewBox=\"0 0 %d %d\""
            " preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\""
            " version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">\n",
            physical, physical, side, side);
    fprintf(out, "\t<g id=\"QRcode\">\n");
    if (s.background.alpha == 255) {
        fprintf(out, "\t\t<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#%s\" />\n",
                side, side, bg);
    } else {
        fprintf(out, "\t\t<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#%s\" fill-opacity=\"%f\" />\n",
                side, side, bg, bg_opacity);
    }
    fprintf(out, "\t\t<g id=\"Pattern\">\n");
    const unsigned char *module = symbol->data;
    for (int y = 0; y < symbol->width; y++) {
        for (int x = 0; x < symbol->width; x++, module++) {
            if (!(*module & 1)) {
                continue;
            }
            if (s.foreground.alpha == 255) {
                fprintf(out, "\t\t\t<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%s\" />\n",
                        s.quiet_zone + x, s.quiet_zone + y, 1, fg);
            } else {
                fprintf(out, "\t\t\t<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%s\" fill-opacity=\"%f\" />\n",
                        s.quiet_zone + x, s.quiet_zone + y, 1, fg, fg_opacity);
            }
        }
    }
    fprintf(out, "\t\t</g>\n\t</g>\n</svg>\n");
    return close_output(out, filename);
}
