/*
 * eps.cpp --
 *
 *	The EPS writer: a bounding box the size of the image, a procedure p
 *	that fills the unit square at a point, a scale of size points per
 *	module and one call of p per dark module, all on one line. Dark
 *	modules are filled in PostScript's default black; light modules and
 *	the margin are left unpainted, so the colours and dpi play no part.
 *
 *	A styled symbol (style.h) is a Level 2 document drawn as the SVG
 *	writer draws it (the plan, layers and contours are svg.cpp's): the
 *	layers in their colours, the shapes as paths (arc for dots, arct for
 *	rounded corners), the logo as an RGB image. The document is built in
 *	the target's buffer and written once.
 */

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../command/layers.h"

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
 * The procedures of a styled document, in the modules' own units with y
 * pointing down (as in SVG): a run of n squares "n x y q", a dot "x y d"
 * (diameter 0.9), a gapped module "x y g" (0.8 a side), each filled at
 * once; m and l move and draw; "x1 y1 x2 y2 r" a corner rounded with
 * half a module.
 */
static const char eps_procedures[] =
        "/q { moveto dup 0 rlineto 0 1 rlineto neg 0 rlineto closepath fill }"
        " bind def\n"
        "/d { exch .5 add exch .5 add 2 copy exch .45 add exch moveto"
        " .45 0 360 arc closepath fill } bind def\n"
        "/g { exch .1 add exch .1 add moveto .8 0 rlineto 0 .8 rlineto"
        " -.8 0 rlineto closepath fill } bind def\n"
        "/m { moveto } bind def /l { lineto } bind def"
        " /r { .5 arct } bind def\n";

/*
 * A styled EPS document as it is drawn (see SvgStyled in svg.cpp).
 */
struct EpsStyled {
    const Symbol *symbol;
    const Geometry *g;
    Output *out;
    Layers l;                   /* its layers (layers.h) */
    Colour paper;               /* what the logo is composited on */
    int background;             /* 1: the background is painted */
};

/*
 * A channel of 0 to 255 as PostScript's 0 to 1, in four decimals at
 * most, which tell each of the 256 values apart.
 */
static char *
put_channel(char *p, unsigned int channel)
{
    if (channel == 0 || channel == 255) {
        *p++ = channel ? '1' : '0';
        return p;
    }
    char *start = p;
    p = put_fixed(p, channel / 255.0, 4);
    while (p[-1] == '0') {
        p--;
    }
    /* "0.5020" as ".502": the leading zero is of no use. */
    memmove(start, start + 1, (size_t) (p - start - 1));
    return p - 1;
}

static char *
put_rgb(char *p, const Colour &c)
{
    p = put_channel(p, c.red);
    *p++ = ' ';
    p = put_channel(p, c.green);
    *p++ = ' ';
    p = put_channel(p, c.blue);
    return PUT_LITERAL(p, " setrgbcolor\n");
}

/* The point (x, y) in quarters of a module, and a space. */
static char *
put_point(char *p, int x, int y)
{
    p = styled_quarters(p, x);
    *p++ = ' ';
    p = styled_quarters(p, y);
    *p++ = ' ';
    return p;
}

/*
 * A square of n quarters of a module a side at (x, y) in quarters with
 * its corners rounded by r quarters (0: square, n / 2: a circle), as a
 * closed subpath (see put_frame in svg.cpp), clockwise on the page or
 * counter-clockwise.
 */
static char *
put_frame(char *p, int x, int y, int n, int r, int clockwise)
{
    /* The corners in drawing order, clockwise from the top right. */
    const int cx[4] = {x + n, x + n, x, x}, cy[4] = {y, y + n, y + n, y};
    static const int order[2][4] = {{3, 2, 1, 0}, {0, 1, 2, 3}};
    p = put_point(p, x + r, y);
    p = PUT_LITERAL(p, "m ");
    /* A square starts at its top-left corner and closes there. */
    for (int i = r == 0 ? !clockwise : 0; i < (r == 0 ? 4 - clockwise : 4); i++) {
        const int a = order[clockwise][i];
        const int b = order[clockwise][(i + 1) & 3];
        p = put_point(p, cx[a], cy[a]);
        if (r == 0) {
            p = PUT_LITERAL(p, "l ");
            continue;
        }
        p = put_point(p, cx[b], cy[b]);
        p = styled_quarters(p, r);
        p = PUT_LITERAL(p, " arct ");
    }
    return PUT_LITERAL(p, "closepath\n");
}

/* The radii of the finder's edges in quarters, as the SVG writer's. */
static const int finder_radii[3][3] = {{0, 0, 0}, {3, 1, 2}, {14, 10, 6}};

/*
 * A boundary that styled_trace found, as the SVG writer draws it: from
 * its first corner (half a module on when it is rounded), a line to
 * each corner or there a corner rounded by half a module.
 */
static int
eps_boundary(const int *corners, int count, void *context)
{
    EpsStyled *d = (EpsStyled *) context;
    Output *out = d->out;
    char *p = output_room(out, (size_t) count * 40 + 64);
    if (p == NULL) {
        return 1;
    }
    char *start = p;
    if (count == 0) {
        p = PUT_LITERAL(p, "fill\n");
    } else {
        const int qz = d->g->quiet_zone;
        auto at = [&](int i, int axis) {
            return 4 * (corners[3 * (i % count) + axis] + qz);
        };
        auto step = [&](int from, int axis) {
            const int v = at(from + 1, axis) - at(from, axis);
            return (v > 0) - (v < 0);
        };
        const int r0 = corners[2];
        p = put_point(p, at(0, 0) + 2 * r0 * step(0, 0),
                at(0, 1) + 2 * r0 * step(0, 1));
        p = PUT_LITERAL(p, "m ");
        for (int i = 1; i <= count; i++) {
            p = put_point(p, at(i, 0), at(i, 1));
            if (corners[3 * (i % count) + 2]) {
                p = put_point(p, at(i + 1, 0), at(i + 1, 1));
                p = PUT_LITERAL(p, "r ");
            } else {
                p = PUT_LITERAL(p, "l ");
            }
        }
        p = PUT_LITERAL(p, "closepath\n");
    }
    out->length += (size_t) (p - start);
    return 0;
}

/*
 * Draws one layer: its colour, the finder patterns' rings (filled
 * even-odd) and eyes of that colour, then its modules. Returns 0, or 1
 * when memory ran out.
 */
static int
eps_layer(EpsStyled *d, int layer)
{
    Output *out = d->out;
    const int qz = d->g->quiet_zone;
    const int width = d->symbol->width;
    const Style *style = d->g->style;
    const int finders = layer < d->l.late_first && (d->l.finder_layers[0] == layer
            || d->l.finder_layers[1] == layer);
    if (!finders && d->l.start[layer] == d->l.start[layer + 1]) {
        /* All its modules went over the logo. */
        return 0;
    }
    char *p = output_room(out, 64 + 3 * 2 * 512);
    if (p == NULL) {
        return 1;
    }
    char *start = p;
    p = put_rgb(p, d->l.colour[layer]);
    for (int part = 0; part < 2; part++) {
        if (layer >= d->l.late_first || d->l.finder_layers[part] != layer) {
            continue;
        }
        const int *radius = finder_radii[(int) style->finder];
        for (int f = 0; f < d->l.finder_count; f++) {
            const int x = 4 * (qz + d->l.finders[2 * f]);
            const int y = 4 * (qz + d->l.finders[2 * f + 1]);
            if (part == 1) {
                p = put_frame(p, x + 8, y + 8, 12, radius[2], 1);
                p = PUT_LITERAL(p, "fill\n");
            } else {
                p = put_frame(p, x, y, 28, radius[0], 1);
                p = put_frame(p, x + 4, y + 4, 20, radius[1], 0);
                p = PUT_LITERAL(p, "eofill\n");
            }
        }
    }
    out->length += (size_t) (p - start);

    const int *cells = d->l.cells + d->l.start[layer];
    const int count = d->l.start[layer + 1] - d->l.start[layer];
    if (style->shape == Shape::rounded) {
        return styled_trace(d->symbol, d->g->kinds, d->l.plan, layer, cells,
                count, eps_boundary, d);
    }
    /* Each module at most 24 bytes; a row's run is one call. */
    p = output_room(out, (size_t) count * 24 + 16);
    if (p == NULL) {
        return 1;
    }
    start = p;
    for (int i = 0; i < count; ) {
        const int c = cells[i];
        const int x = c % width, y = c / width;
        int run = 1;
        if (style->shape == Shape::square) {
            while (i + run < count && cells[i + run] == c + run
                    && x + run < width) {
                run++;
            }
            p = put_decimal(p, run);
            *p++ = ' ';
        }
        i += run;
        p = put_decimal(p, qz + x);
        *p++ = ' ';
        p = put_decimal(p, qz + y);
        p = style->shape == Shape::square ? PUT_LITERAL(p, " q\n")
                : style->shape == Shape::dot ? PUT_LITERAL(p, " d\n")
                : PUT_LITERAL(p, " g\n");
    }
    out->length += (size_t) (p - start);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * eps_logo --
 *
 *	Draws the logo in the box inside its square's padding: scaled (by
 *	scale_logo) to the box at 4 pixels a point, but never beyond the
 *	logo's own size, its aspect kept and centred in the box, each pixel
 *	composited over the paper (the background when it is painted, else
 *	white), and written as an RGB image of 8 bits a channel in
 *	hexadecimal. Then in the paper's colour the square of each alignment
 *	pattern that the logo's square reaches, which the layers over the
 *	logo draw again.
 *
 * Results:
 *	0, or 1 when memory ran out.
 *
 *----------------------------------------------------------------------
 */

enum { LOGO_PIXELS_PER_POINT = 4 };

static int
eps_logo(EpsStyled *d)
{
    Output *out = d->out;
    const Geometry *g = d->g;
    const Logo *logo = g->style->logo;
    const int qz = g->quiet_zone;
    const int box = g->logo_side - 2;
    const long long room = (long long) box * g->module_size
            * LOGO_PIXELS_PER_POINT;
    const int bw = (int) (room < logo->width ? room : logo->width);
    const int bh = (int) (room < logo->height ? room : logo->height);
    int w = 0, h = 0;
    unsigned char *pixels = NULL;
    if (bw > 0 && bh > 0 && logo->rgba != NULL) {
        pixels = (unsigned char *) malloc((size_t) bw * bh * 4);
        if (pixels == NULL) {
            return 1;
        }
        scale_logo(logo, bw, bh, pixels, &w, &h);
    }
    if (w > 0 && h > 0) {
        static const char hex[] = "0123456789abcdef";
        const int longer = w > h ? w : h;
        const double dw = (double) box * w / longer;
        const double dh = (double) box * h / longer;
        char *p = output_room(out, (size_t) w * h * 6 + (size_t) w * h / 20
                + 1024);
        if (p == NULL) {
            free(pixels);
            return 1;
        }
        char *start = p;
        p = PUT_LITERAL(p, "gsave ");
        p = put_fixed(p, qz + g->logo_first + 1 + (box - dw) / 2, 4);
        *p++ = ' ';
        p = put_fixed(p, qz + g->logo_first + 1 + (box - dh) / 2, 4);
        p = PUT_LITERAL(p, " translate ");
        p = put_fixed(p, dw, 4);
        *p++ = ' ';
        p = put_fixed(p, dh, 4);
        p = PUT_LITERAL(p, " scale\n/DeviceRGB setcolorspace\n"
                "<< /ImageType 1 /Width ");
        p = put_decimal(p, w);
        p = PUT_LITERAL(p, " /Height ");
        p = put_decimal(p, h);
        p = PUT_LITERAL(p, " /BitsPerComponent 8 /Decode [0 1 0 1 0 1]"
                " /ImageMatrix [");
        p = put_decimal(p, w);
        p = PUT_LITERAL(p, " 0 0 ");
        p = put_decimal(p, h);
        p = PUT_LITERAL(p, " 0 0]\n"
                "/DataSource currentfile /ASCIIHexDecode filter >> image\n");
        const unsigned int paper[3] = {d->paper.red, d->paper.green,
                d->paper.blue};
        for (int i = 0; i < w * h; i++) {
            const unsigned char *px = pixels + 4 * i;
            for (int k = 0; k < 3; k++) {
                const unsigned int v = (px[k] * px[3]
                        + paper[k] * (255u - px[3]) + 127) / 255;
                *p++ = hex[v >> 4];
                *p++ = hex[v & 15];
            }
            if (i % 20 == 19) {
                *p++ = '\n';
            }
        }
        p = PUT_LITERAL(p, ">\ngrestore\n");
        out->length += (size_t) (p - start);
    }
    free(pixels);

    int boxes[4 * STYLED_PATCHES];
    const int patches = styled_patches(d->l.plan, g, d->symbol->width, boxes);
    char *p = output_room(out, (size_t) patches * 128 + 64);
    if (p == NULL) {
        return 1;
    }
    char *start = p;
    p = put_rgb(p, d->paper);
    for (int i = 0; i < patches; i++) {
        const int *box = boxes + 4 * i;
        p = put_frame(p, 4 * (qz + box[0]), 4 * (qz + box[1]), 4 * box[2], 0, 1);
        p = PUT_LITERAL(p, "fill\n");
    }
    out->length += (size_t) (p - start);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * draw_styled --
 *
 *	Writes a styled symbol as Encapsulated PostScript (Level 2, for
 *	arct and the image dictionary): the background when it is opaque
 *	(a transparent one is left unpainted, as a plain document leaves
 *	it), the layers in their colours, the logo, the layers over it.
 *	PostScript has no transparency: a colour of the drawing, or a
 *	background neither opaque nor transparent, with an alpha below 255
 *	is refused before anything is written.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_styled(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        int, Output *out)
{
    EpsStyled d;
    d.symbol = symbol;
    d.g = g;
    d.out = out;
    if (make_layers(symbol, g, s, &d.l) != 0) {
        return fault_of(Failure::no_memory);
    }
    for (int layer = 0; layer < d.l.layers; layer++) {
        if (d.l.colour[layer].alpha != 255) {
            const ModuleKindRow &row = module_kind_table[d.l.first_kind[layer]];
            const int named = g->style->named >> row.group & 1;
            release_layers(&d.l);
            return fault_with<Failure::style_alpha>(named ? row.name
                    : "foreground");
        }
    }
    const unsigned int background = s->background.alpha;
    if (background != 0 && background != 255) {
        release_layers(&d.l);
        return fault_with<Failure::style_alpha>("background");
    }
    d.background = background == 255;
    d.paper = d.background ? s->background : Colour{255, 255, 255, 255};

    Fault fault = open_image(g, INT_MAX, out);
    char *p = failed(fault) ? NULL : output_room(out, 1024);
    if (p == NULL) {
        release_layers(&d.l);
        return failed(fault) ? fault : output_out_of_memory(out);
    }
    char *start = p;
    p = PUT_LITERAL(p, "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 ");
    p = put_decimal(p, g->image_side);
    *p++ = ' ';
    p = put_decimal(p, g->image_side);
    p = PUT_LITERAL(p, "\n%%LanguageLevel: 2\n%%Pages: 1\n%%EndComments\n");
    p = put_text(p, eps_procedures);
    p = put_decimal(p, g->module_size);
    *p++ = ' ';
    p = put_decimal(p, g->module_size);
    p = PUT_LITERAL(p, " scale 0 ");
    p = put_decimal(p, g->side);
    p = PUT_LITERAL(p, " translate 1 -1 scale\n");
    if (d.background) {
        p = put_rgb(p, s->background);
        p = put_frame(p, 0, 0, 4 * g->side, 0, 1);
        p = PUT_LITERAL(p, "fill\n");
    }
    out->length += (size_t) (p - start);

    int stopped = 0;
    for (int layer = 0; layer < d.l.late_first && !stopped; layer++) {
        stopped = eps_layer(&d, layer);
    }
    if (!stopped && g->logo_side > 0) {
        stopped = eps_logo(&d);
        for (int layer = d.l.late_first; layer < d.l.layers && !stopped; layer++) {
            stopped = eps_layer(&d, layer);
        }
    }
    release_layers(&d.l);
    if (stopped || output_append(out, "%%EOF\n", 6) != 0) {
        return output_out_of_memory(out);
    }
    return close_output(out);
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
emit_eps(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        int variant, Output *out)
{
    if (g->style != NULL) {
        return draw_styled(symbol, g, s, variant, out);
    }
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
