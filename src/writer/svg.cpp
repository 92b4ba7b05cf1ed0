/*
 * svg.cpp --
 *
 *	The SVG writers: SVG 1.1 documents whose user units are modules. The
 *	physical size follows from size and dpi, the fills and their opacity
 *	from the colours. The root asks for crisp edges: anti-aliased
 *	neighbours otherwise show hairline seams that make a symbol
 *	unreadable at widths that are not whole pixels per module.
 *
 *	svg draws a background rectangle over symbol and margin and one
 *	rectangle per dark module, in groups with fixed ids. svgpath has the
 *	same head without ids, so that several symbols can sit in one page,
 *	and draws the dark modules as one path of horizontal runs: a tenth of
 *	the bytes for a large symbol.
 *
 *	The document is built in the target's buffer and written once.
 */

#include <limits.h>
#include <string.h>

#include "../command/output.h"

/*
 * What both documents are made of: the texts of the colours and of
 * their opacities, and the sides.
 */
struct SvgParts {
    int side;                   /* symbol side in modules */
    char fg[8], bg[8];          /* six hexadecimal digits */
    char fg_opacity[64];        /* "" when opaque, else fill-opacity="..." */
    char bg_opacity[64];
};

static char *
put_text(char *p, const char *text)
{
    size_t length = strlen(text);
    memcpy(p, text, length);
    return p + length;
}

static void
colour_text(char *text, const Colour &c)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned int channel[3] = {c.red, c.green, c.blue};
    for (int i = 0; i < 3; i++) {
        text[2 * i] = hex[(channel[i] >> 4) & 15];
        text[2 * i + 1] = hex[channel[i] & 15];
    }
    text[6] = '\0';
}

/*
 * ' fill-opacity="A"' with A the alpha / 255 in single precision and
 * six decimals, or nothing for an opaque colour.
 */
static void
opacity_text(char *text, const Colour &c)
{
    char *p = text;
    if (c.alpha != 255) {
        p = put_text(p, " fill-opacity=\"");
        p = put_fixed(p, (float) (c.alpha / 255.0), 6);
        *p++ = '"';
    }
    *p = '\0';
}

/*
 *----------------------------------------------------------------------
 *
 * write_head --
 *
 *	Opens the target and writes the XML declaration, the comment that
 *	names the encoding library, the root element and the background
 *	rectangle, the latter inside the group "QRcode" when grouped is 1.
 *
 * Results:
 *	0, or 1 after a reported failure (the target is finished then).
 *
 *----------------------------------------------------------------------
 */

static int
write_head(const Symbol *symbol, const EncoderSettings *s, Output *out,
        SvgParts *parts, int grouped)
{
    int image = image_side(symbol, s, INT_MAX, out->report);
    if (image < 0) {
        return 1;
    }
    if (open_output(out) != 0) {
        return 1;
    }
    parts->side = symbol->width + 2 * s->quiet_zone;
    colour_text(parts->fg, s->foreground);
    colour_text(parts->bg, s->background);
    opacity_text(parts->fg_opacity, s->foreground);
    opacity_text(parts->bg_opacity, s->background);

    /* Held in single precision: 3.175 prints as 3.18, not 3.17. */
    const float dpcm = (float) (s->dpi * (100.0 / 2.54) / 100.0);
    const double physical = image / (double) dpcm;
    const char *version = QRcode_APIVersionString();

    char *p = output_room(out, 512 + strlen(version));
    if (p == NULL) {
        abandon_output(out);
        return 1;
    }
    char *start = p;
    p = put_text(p, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<!-- Created with qrencode ");
    p = put_text(p, version);
    p = put_text(p, " (https://fukuchi.org/works/qrencode/index.html) -->\n"
            "<svg width=\"");
    char size[64];
    *put_fixed(size, physical, 2) = '\0';
    p = put_text(p, size);
    p = put_text(p, "cm\" height=\"");
    p = put_text(p, size);
    p = put_text(p, "cm\" viewBox=\"0 0 ");
    p = put_decimal(p, parts->side);
    *p++ = ' ';
    p = put_decimal(p, parts->side);
    p = put_text(p, "\" preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\""
            " version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">\n");
    if (grouped) {
        p = put_text(p, "\t<g id=\"QRcode\">\n\t");
    }
    p = put_text(p, "\t<rect x=\"0\" y=\"0\" width=\"");
    p = put_decimal(p, parts->side);
    p = put_text(p, "\" height=\"");
    p = put_decimal(p, parts->side);
    p = put_text(p, "\" fill=\"#");
    p = put_text(p, parts->bg);
    *p++ = '"';
    p = put_text(p, parts->bg_opacity);
    p = put_text(p, " />\n");
    out->length += (size_t) (p - start);
    return 0;
}

/*
 * Appends text to the document; on failure the target is finished.
 */
static int
append_text(Output *out, const char *text)
{
    if (output_append(out, text, strlen(text)) != 0) {
        abandon_output(out);
        return 1;
    }
    return 0;
}

/*
 * Appends the end of the document and finishes the target.
 */
static int
write_tail(Output *out, const char *tail)
{
    if (append_text(out, tail) != 0) {
        return 1;
    }
    return close_output(out);
}

/*
 *----------------------------------------------------------------------
 *
 * emit_svg --
 *
 *	Writes symbol as an SVG document of one rectangle per dark module.
 *
 * Results:
 *	0 on success, 1 on failure (reported).
 *
 *----------------------------------------------------------------------
 */

int
emit_svg(const Symbol *symbol, const EncoderSettings *s, Output *out)
{
    SvgParts parts;
    if (write_head(symbol, s, out, &parts, 1) != 0
            || append_text(out, "\t\t<g id=\"Pattern\">\n") != 0) {
        return 1;
    }

    /*
     * Every rectangle of a row ends the same way: its y, the unit size
     * and the fill. That part is made once per row.
     */
    static const char start[] = "\t\t\t<rect x=\"";
    const size_t start_length = sizeof start - 1;
    char row_tail[160];
    const int width = symbol->width;
    const unsigned char *module = symbol->data;
    for (int y = 0; y < width; y++) {
        char *t = put_text(row_tail, "\" y=\"");
        t = put_decimal(t, s->quiet_zone + y);
        t = put_text(t, "\" width=\"1\" height=\"1\" fill=\"#");
        t = put_text(t, parts.fg);
        *t++ = '"';
        t = put_text(t, parts.fg_opacity);
        t = put_text(t, " />\n");
        const size_t tail_length = (size_t) (t - row_tail);

        char *p = output_room(out,
                (size_t) width * (start_length + 12 + tail_length));
        if (p == NULL) {
            abandon_output(out);
            return 1;
        }
        char *row_start = p;
        for (int x = 0; x < width; x++, module++) {
            if (*module & 1) {
                memcpy(p, start, start_length);
                p = put_decimal(p + start_length, s->quiet_zone + x);
                memcpy(p, row_tail, tail_length);
                p += tail_length;
            }
        }
        out->length += (size_t) (p - row_start);
    }
    return write_tail(out, "\t\t</g>\n\t</g>\n</svg>\n");
}

/*
 *----------------------------------------------------------------------
 *
 * emit_svgpath --
 *
 *	Writes symbol as a compact SVG document: the dark modules of each
 *	row drawn as runs, all in one path. A run is the closed outline
 *	"h n v1 h-n z"; after "z" the pen is back at the run's start, so the
 *	next run begins with a relative move from there.
 *
 * Results:
 *	0 on success, 1 on failure (reported).
 *
 *----------------------------------------------------------------------
 */

int
emit_svgpath(const Symbol *symbol, const EncoderSettings *s, Output *out)
{
    SvgParts parts;
    if (write_head(symbol, s, out, &parts, 0) != 0
            || append_text(out, "\t<path d=\"") != 0) {
        return 1;
    }

    const int width = symbol->width;
    const int qz = s->quiet_zone;
    int pen_x = 0, pen_y = 0;       /* start of the last run drawn */
    int first = 1;
    const unsigned char *row = symbol->data;
    for (int y = 0; y < width; y++, row += width) {
        /* A run costs at most "m-ddd d" and "h" "v1h-" "z" with digits. */
        char *p = output_room(out, (size_t) (width + 1) / 2 * 32);
        if (p == NULL) {
            abandon_output(out);
            return 1;
        }
        char *row_start = p;
        for (int x = 0; x < width; ) {
            if (!(row[x] & 1)) {
                x++;
                continue;
            }
            int run = 1;
            while (x + run < width && (row[x + run] & 1)) {
                run++;
            }
            int at_x = qz + x, at_y = qz + y;
            if (first) {
                *p++ = 'M';
                p = put_decimal(p, at_x);
                *p++ = ' ';
                p = put_decimal(p, at_y);
                first = 0;
            } else {
                int dx = at_x - pen_x;
                *p++ = 'm';
                if (dx < 0) {
                    *p++ = '-';
                    dx = -dx;
                }
                p = put_decimal(p, dx);
                *p++ = ' ';
                p = put_decimal(p, at_y - pen_y);
            }
            *p++ = 'h';
            p = put_decimal(p, run);
            memcpy(p, "v1h-", 4);
            p = put_decimal(p + 4, run);
            *p++ = 'z';
            pen_x = at_x;
            pen_y = at_y;
            x += run;
        }
        out->length += (size_t) (p - row_start);
    }

    char tail[128];
    char *t = put_text(tail, "\" fill=\"#");
    t = put_text(t, parts.fg);
    *t++ = '"';
    t = put_text(t, parts.fg_opacity);
    t = put_text(t, " />\n</svg>\n");
    *t = '\0';
    return write_tail(out, tail);
}
