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
 *	A styled symbol (style.h) is drawn in layers, one a colour: in svg a
 *	group of elements with the layer's fill, in svgpath one path. The
 *	modules take their shape (runs of squares, circles, smaller squares,
 *	or each rounded group traced as one contour, so that no seam shows
 *	inside it), the finder patterns theirs, whole; the logo is an image
 *	of the PNG bytes as given, and the alignment patterns that its square
 *	reaches are drawn again over it. Only square modules keep crisp
 *	edges: every other shape is meant to be drawn smooth.
 *
 *	The document is built in the target's buffer and written once.
 */

#include <assert.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../command/layers.h"

/*
 * What both documents are made of: the texts of the colours and of
 * their opacities.
 */
struct SvgParts {
    char fg[8], bg[8];          /* six hexadecimal digits */
    char fg_opacity[64];        /* "" when opaque, else fill-opacity="..." */
    char bg_opacity[64];
};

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
 *	rectangle, the latter inside the group "QRcode" when grouped is 1,
 *	and then body, the start of what draws the modules. The root asks
 *	for crisp edges when crisp is 1 and declares the xlink namespace
 *	(for a logo's image) when xlink is 1. A resolution at which the
 *	physical size prints as 0.00cm is refused before the target is
 *	opened.
 *
 * Results:
 *	An empty Fault, or the failure (the target is finished then).
 *
 *----------------------------------------------------------------------
 */

static Fault
write_head(const Geometry *g, const EncoderSettings *s, Output *out,
        SvgParts *parts, int grouped, const char *body, int crisp = 1,
        int xlink = 0)
{
    Fault fault = check_image_side(g, INT_MAX);
    if (failed(fault)) {
        return fault;
    }
    /* Held in single precision: 3.175 prints as 3.18, not 3.17. */
    const float dpcm = (float) (s->dpi * (100.0 / 2.54) / 100.0);
    const double physical = g->image_side / (double) dpcm;
    char size[64];
    *put_fixed(size, physical, 2) = '\0';
    if (strcmp(size, "0.00") == 0) {
        /* A document of no size, which readers refuse. */
        return resolution_fault(s->dpi);
    }
    fault = open_output(out);
    if (failed(fault)) {
        return fault;
    }
    colour_text(parts->fg, s->foreground);
    colour_text(parts->bg, s->background);
    opacity_text(parts->fg_opacity, s->foreground);
    opacity_text(parts->bg_opacity, s->background);

    const char *version = QRcode_APIVersionString();

    char *p = output_room(out, 512 + strlen(version) + strlen(body));
    if (p == NULL) {
        return output_out_of_memory(out);
    }
    char *start = p;
    p = put_text(p, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<!-- Created with qrencode ");
    p = put_text(p, version);
    p = put_text(p, " (https://fukuchi.org/works/qrencode/index.html) -->\n"
            "<svg width=\"");
    p = put_text(p, size);
    p = put_text(p, "cm\" height=\"");
    p = put_text(p, size);
    p = put_text(p, "cm\" viewBox=\"0 0 ");
    p = put_decimal(p, g->side);
    *p++ = ' ';
    p = put_decimal(p, g->side);
    p = put_text(p, "\" preserveAspectRatio=\"none\"");
    if (crisp) {
        p = put_text(p, " shape-rendering=\"crispEdges\"");
    }
    p = put_text(p, " version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\"");
    if (xlink) {
        p = put_text(p, " xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
    }
    p = put_text(p, ">\n");
    if (grouped) {
        p = put_text(p, "\t<g id=\"QRcode\">\n\t");
    }
    p = put_text(p, "\t<rect x=\"0\" y=\"0\" width=\"");
    p = put_decimal(p, g->side);
    p = put_text(p, "\" height=\"");
    p = put_decimal(p, g->side);
    p = put_text(p, "\" fill=\"#");
    p = put_text(p, parts->bg);
    *p++ = '"';
    p = put_text(p, parts->bg_opacity);
    p = put_text(p, " />\n");
    p = put_text(p, body);
    out->length += (size_t) (p - start);
    return fault_of(Failure::none);
}

/*
 * Appends the end of the document and finishes the target.
 */
static Fault
write_tail(Output *out, const char *tail)
{
    if (output_append(out, tail, strlen(tail)) != 0) {
        return output_out_of_memory(out);
    }
    return close_output(out);
}

/*
 * Pieces of a document kept in slots of a fixed size: a piece is copied
 * whole, a copy of constant size that the compiler turns into a few wide
 * moves, and the write position advances by the piece's own length. So
 * every reservation allows for the overshoot of one slot after the last
 * piece. A slot holds a prefix of up to 15 bytes and the ten digits of
 * any int.
 */
enum { SLOT = 32 };

struct Pieces {
    char (*text)[SLOT];
    unsigned char *length;
};

/*
 * Allocates room for count pieces. Returns 0, or 1 when memory ran out
 * (the target is finished then). The caller frees pieces->text.
 */
static int
alloc_pieces(Pieces *pieces, int count, Output *out)
{
    void *block = malloc((size_t) count * (SLOT + 1));
    if (block == NULL) {
        abandon_output(out);
        return 1;
    }
    pieces->text = (char (*)[SLOT]) block;
    pieces->length = (unsigned char *) block + (size_t) count * SLOT;
    return 0;
}

/* Records end as the end of piece i. */
static void
end_piece(Pieces *pieces, int i, const char *end)
{
    pieces->length[i] = (unsigned char) (end - pieces->text[i]);
}

/*
 * Makes count pieces, piece i the prefix followed by the digits of first
 * + i. Returns 0, or 1 as alloc_pieces.
 */
static int
make_pieces(Pieces *pieces, const char *prefix, int first, int count,
        Output *out)
{
    if (alloc_pieces(pieces, count, out) != 0) {
        return 1;
    }
    char start[16] = {0};
    const size_t prefix_length = strlen(prefix);
    memcpy(start, prefix, prefix_length);
    for (int i = 0; i < count; i++) {
        char *p = pieces->text[i];
        memcpy(p, start, sizeof start);
        end_piece(pieces, i, put_decimal(p + prefix_length, first + i));
    }
    return 0;
}

/* Appends piece i at p; returns the new end. */
static inline char *
put_piece(char *p, const Pieces &pieces, int i)
{
    memcpy(p, pieces.text[i], SLOT);
    return p + pieces.length[i];
}

/*
 * The end of a rectangle: "\" y=\"", the y of its row, then the same
 * suffix in every row (the unit size and the fill), at most 80 bytes in
 * all with an opacity. The suffix is made once and copied as one slot.
 */
struct RowEnd {
    char text[128];
    char suffix[96];
    size_t suffix_length;
};

static void
row_end_init(RowEnd *end, const SvgParts *parts)
{
    memcpy(end->text, "\" y=\"", 5);
    char *t = put_text(end->suffix, "\" width=\"1\" height=\"1\" fill=\"#");
    t = put_text(t, parts->fg);
    *t++ = '"';
    t = put_text(t, parts->fg_opacity);
    t = put_text(t, " />\n");
    end->suffix_length = (size_t) (t - end->suffix);
}

/* Makes the end for row y; returns its length. */
static size_t
row_end_make(RowEnd *end, int y)
{
    char *t = put_decimal(end->text + 5, y);
    memcpy(t, end->suffix, sizeof end->suffix);
    return (size_t) (t - end->text) + end->suffix_length;
}

/*
 *----------------------------------------------------------------------
 *
 * draw_rects --
 *
 *	Draws the body of the svg document, after its head: one rectangle
 *	per dark module. A rectangle is two pieces: its start with the x of
 *	its column, made once per column, and its end with the y of its row,
 *	the unit size and the fill, made once per row.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_rects(const Symbol *symbol, const Geometry *g, const SvgParts &parts,
        Output *out)
{
    const int width = symbol->width;
    const int qz = g->quiet_zone;
    Pieces columns;
    if (make_pieces(&columns, "\t\t\t<rect x=\"", qz, width, out) != 0) {
        return fault_of(Failure::no_memory);
    }

    RowEnd row_end;
    row_end_init(&row_end, &parts);
    const size_t longest_end = row_end_make(&row_end, qz + width - 1);
    const DarkCount dark = count_dark(symbol);
    char *p = output_room(out, dark.modules * (columns.length[width - 1]
            + longest_end) + sizeof row_end.text);
    if (p == NULL) {
        free(columns.text);
        return output_out_of_memory(out);
    }
    char *start = p;
    for (int y = 0; y < width; y++) {
        const size_t end_length = row_end_make(&row_end, qz + y);
        for (int k = 0; 64 * k < width; k++) {
            for (uint64_t w = row_word(symbol, y, k); w != 0; w &= w - 1) {
                p = put_piece(p, columns, 64 * k + __builtin_ctzll(w));
                memcpy(p, row_end.text, 64);
                if (end_length > 64) {
                    memcpy(p + 64, row_end.text + 64, 64);
                }
                p += end_length;
            }
        }
    }
    out->length += (size_t) (p - start);
    free(columns.text);
    return write_tail(out, "\t\t</g>\n\t</g>\n</svg>\n");
}

/*
 * The pieces of the path, made once for every value i below n (the
 * symbol side and one more): the number i (piece i), the move "m i 0" to
 * the next run in the same row (piece n + i) and the outline of a run of
 * i modules (piece 2n + i). Returns 0, or 1 as alloc_pieces.
 */
static int
make_path_pieces(Pieces *pieces, int n, Output *out)
{
    if (alloc_pieces(pieces, 3 * n, out) != 0) {
        return 1;
    }
    for (int i = 0; i < n; i++) {
        end_piece(pieces, i, put_decimal(pieces->text[i], i));
        char *t = pieces->text[n + i];
        *t++ = 'm';
        t = put_decimal(t, i);
        memcpy(t, " 0", 2);
        end_piece(pieces, n + i, t + 2);
        t = pieces->text[2 * n + i];
        *t++ = 'h';
        t = put_decimal(t, i);
        memcpy(t, "v1h-", 4);
        t = put_decimal(t + 4, i);
        *t++ = 'z';
        end_piece(pieces, 2 * n + i, t);
    }
    return 0;
}

/*
 * The move of the path's pen to (x, y), the start of the next run, from
 * (pen_x, pen_y), the start of the last run drawn (pen_y < 0: none yet):
 * absolute for the first run, one piece to the next run in the same row,
 * else relative in both directions. Returns the end.
 */
static inline char *
put_move(char *p, const Pieces &pieces, int n, int x, int y, int pen_x,
        int pen_y)
{
    if (y == pen_y) {
        return put_piece(p, pieces, n + x - pen_x);
    }
    if (pen_y < 0) {
        *p++ = 'M';
        p = put_piece(p, pieces, x);
        *p++ = ' ';
        return put_piece(p, pieces, y);
    }
    int dx = x - pen_x;
    *p++ = 'm';
    if (dx < 0) {
        *p++ = '-';
        dx = -dx;
    }
    p = put_piece(p, pieces, dx);
    *p++ = ' ';
    return put_piece(p, pieces, y - pen_y);
}

/*
 *----------------------------------------------------------------------
 *
 * draw_path --
 *
 *	Draws the body of the svgpath document, after its head: the dark
 *	modules of each row drawn as runs, all in one path. A run is the
 *	closed outline "h n v1 h-n z"; after "z" the pen is back at the
 *	run's start, so the next run begins with a relative move from there.
 *	No number in the path exceeds the symbol side, so the pieces are
 *	made once for every value up to it (make_path_pieces).
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_path(const Symbol *symbol, const Geometry *g, const SvgParts &parts,
        Output *out)
{
    const int n = g->side + 1;
    Pieces pieces;
    if (make_path_pieces(&pieces, n, out) != 0) {
        return fault_of(Failure::no_memory);
    }
    /*
     * A run costs at most "m-", a number, a space, a number and its
     * outline ("h", a number, "v1h-", a number and "z").
     */
    const DarkCount dark = count_dark(symbol);
    char *p = output_room(out, dark.runs * (9 + 4 * pieces.length[n - 1])
            + SLOT);
    if (p == NULL) {
        free(pieces.text);
        return output_out_of_memory(out);
    }
    char *start = p;
    const int qz = g->quiet_zone;
    int pen_x = 0, pen_y = -1;      /* start of the last run drawn */
    for (int y = 0; y < symbol->width; y++) {
        RunWalk runs = row_runs(symbol, y);
        for (int first, end; next_run(&runs, &first, &end); ) {
            p = put_move(p, pieces, n, qz + first, qz + y, pen_x, pen_y);
            p = put_piece(p, pieces, 2 * n + end - first);
            pen_x = qz + first;
            pen_y = qz + y;
        }
    }
    out->length += (size_t) (p - start);
    free(pieces.text);

    char tail[128];
    char *t = put_text(tail, "\" fill=\"#");
    t = put_text(t, parts.fg);
    *t++ = '"';
    t = put_text(t, parts.fg_opacity);
    t = put_text(t, " />\n</svg>\n");
    *t = '\0';
    return write_tail(out, tail);
}

/* The number halves / 2 as the shortest text: "3", "3.5", ".5", "-.5". */
static char *
styled_half(char *p, int halves)
{
    return styled_quarters(p, 2 * halves);
}

/*
 * A styled SVG document as it is drawn: the plan of its modules (see
 * styled_plan) and the layers, the finder patterns, and whether it is
 * the svgpath document (every layer one path) or the svg one (every
 * layer a group of elements).
 */
/* What a dot or gapped module's part of text is copied as (put_cells). */
enum { CELL_COPY = 64 };

struct SvgStyled {
    const Symbol *symbol;
    const Geometry *g;
    Output *out;
    int path;
    Layers l;                   /* its layers (layers.h) */
    char *cell_text;            /* dot and gapped modules: the text of
                                 * each column's part of a module, then
                                 * each row's (make_cell_text); else NULL */
    int *cell_at;               /* where each part starts in cell_text:
                                 * 2 × width + 1 offsets */
};

/*
 * ' fill="#RRGGBB"' and the colour's opacity.
 */
static char *
put_fill(char *p, const Colour &c)
{
    char text[64];
    p = put_text(p, " fill=\"#");
    colour_text(text, c);
    p = put_text(p, text);
    *p++ = '"';
    opacity_text(text, c);
    return put_text(p, text);
}

/*
 * Appends text in the target's buffer. Returns 0, or 1 when memory ran
 * out (the target is finished then).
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
 * A square of n quarters of a module a side at (x, y) in quarters, its
 * corners rounded with radius r quarters (0: square; n / 2: a circle), as
 * a closed subpath: clockwise on the page, or counter-clockwise (a hole)
 * when clockwise is 0.
 */
static char *
put_frame(char *p, int x, int y, int n, int r, int clockwise)
{
    const int straight = n - 2 * r;
    /* The four sides from the top's start, as steps in x and y. */
    static const int sides[2][4][2] = {
        {{0, 1}, {1, 0}, {0, -1}, {-1, 0}},     /* down, right, up, left */
        {{1, 0}, {0, 1}, {-1, 0}, {0, -1}},     /* right, down, left, up */
    };
    *p++ = 'M';
    p = styled_quarters(p, clockwise ? x + r : x);
    *p++ = ' ';
    p = styled_quarters(p, clockwise ? y : y + r);
    for (int i = 0; i < 4; i++) {
        const int *d = sides[clockwise][i];
        const int *next = sides[clockwise][(i + 1) & 3];
        /* The last side of a square is the one "z" draws. */
        if (straight > 0 && (r > 0 || i < 3)) {
            *p++ = d[0] != 0 ? 'h' : 'v';
            p = styled_quarters(p, straight * (d[0] + d[1]));
        }
        if (r > 0) {
            p = put_text(p, "a");
            p = styled_quarters(p, r);
            *p++ = ' ';
            p = styled_quarters(p, r);
            p = put_text(p, clockwise ? " 0 0 1 " : " 0 0 0 ");
            p = styled_quarters(p, r * (d[0] + next[0]));
            *p++ = ' ';
            p = styled_quarters(p, r * (d[1] + next[1]));
        }
    }
    *p++ = 'z';
    return p;
}

/*
 * The radii of the finder pattern's three edges (the ring's outer and
 * inner one, the eye's), in quarters of a module, for each finder style:
 * square; rounded, 3/4, 1/4 and 1/2 of a module, as the PNG writer draws
 * them (ZXingReader stops reading large versions whose rounded finders
 * have the outer radius of 2 modules); dot, the ring of diameters 7 and 5
 * around an eye of 3.
 */
static const int finder_radii[3][3] = {{0, 0, 0}, {3, 1, 2}, {14, 10, 6}};

/*
 * The subpaths of the finder pattern at corner (x, y) (modules, the
 * quiet zone included): the ring, eye 0, or the eye, eye 1.
 */
static char *
put_finder(char *p, FinderShape shape, int x, int y, int eye)
{
    const int *radius = finder_radii[(int) shape];
    if (eye) {
        return put_frame(p, 4 * x + 8, 4 * y + 8, 12, radius[2], 1);
    }
    p = put_frame(p, 4 * x, 4 * y, 28, radius[0], 1);
    return put_frame(p, 4 * x + 4, 4 * y + 4, 20, radius[1], 0);
}

/*
 * The path of a boundary that styled_trace found: from its first
 * corner (or half a module past it when it is rounded), straight lines
 * between the corners shortened by half a module at each rounded one,
 * and there a quarter circle of half a module.
 */
static char *
put_boundary(char *p, const int *corners, int count, int qz)
{
    auto at = [&](int i, int axis) {
        return 2 * (corners[3 * (i % count) + axis] + qz);
    };
    auto step = [&](int from, int axis) {
        const int d = at(from + 1, axis) - at(from, axis);
        return (d > 0) - (d < 0);
    };
    const int r0 = corners[2];
    *p++ = 'M';
    p = styled_half(p, at(0, 0) + r0 * step(0, 0));
    *p++ = ' ';
    p = styled_half(p, at(0, 1) + r0 * step(0, 1));
    for (int i = 1; i <= count; i++) {
        const int r = corners[3 * (i % count) + 2];
        const int before = corners[3 * (i - 1) + 2];
        const int dx = at(i, 0) - at(i - 1, 0), dy = at(i, 1) - at(i - 1, 1);
        const int length = dx + dy;
        const int sign = (length > 0) - (length < 0);
        const int left = length - sign * (r + before);
        if (left != 0 && (i < count || r0)) {
            *p++ = dx != 0 ? 'h' : 'v';
            p = styled_half(p, left);
        }
        if (r) {
            p = put_text(p, "a.5 .5 0 0 1 ");
            p = styled_half(p, step(i - 1, 0) + step(i, 0));
            *p++ = ' ';
            p = styled_half(p, step(i - 1, 1) + step(i, 1));
        }
    }
    *p++ = 'z';
    return p;
}

/* Hands each boundary of a rounded layer to put_boundary. */
static int
svg_boundary(const int *corners, int count, void *context)
{
    SvgStyled *d = (SvgStyled *) context;
    if (count == 0) {
        return 0;
    }
    char *p = output_room(d->out, (size_t) count * 32 + 64);
    if (p == NULL) {
        return 1;
    }
    char *start = p;
    p = put_boundary(p, corners, count, d->g->quiet_zone);
    d->out->length += (size_t) (p - start);
    return 0;
}

/*
 * The modules cells[0] to cells[count - 1] of a layer, as elements or
 * subpaths of the shape: a rectangle per run of squares in a row (count
 * cut at most where a run ends), a circle per dot, a smaller square per
 * gapped module. Returns the end; *used tells how many were drawn.
 */
static char *
put_cells(char *p, const SvgStyled *d, const int *cells, int count, int *used)
{
    const int width = d->symbol->width;
    const int qz = d->g->quiet_zone;
    const Shape shape = d->g->style->shape;
    int i = 0;
    while (i < count) {
        const int c = cells[i];
        const int x = c % width, cx = qz + x, cy = qz + c / width;
        if (shape == Shape::square) {
            int run = 1;
            while (i + run < count && cells[i + run] == c + run
                    && x + run < width) {
                run++;
            }
            i += run;
            if (d->path) {
                *p++ = 'M';
                p = put_decimal(p, cx);
                *p++ = ' ';
                p = put_decimal(p, cy);
                *p++ = 'h';
                p = put_decimal(p, run);
                p = put_text(p, "v1h-");
                p = put_decimal(p, run);
                *p++ = 'z';
            } else {
                p = put_text(p, "\t\t\t\t<rect x=\"");
                p = put_decimal(p, cx);
                p = put_text(p, "\" y=\"");
                p = put_decimal(p, cy);
                p = put_text(p, "\" width=\"");
                p = put_decimal(p, run);
                p = put_text(p, "\" height=\"1\" />\n");
            }
            continue;
        }
        i++;
        /* The column's part of the module's text, then the row's, each
         * copied as CELL_COPY bytes, which the compiler does in a few
         * moves, and the end set after the part's own length: the parts
         * are shorter, the text has that many bytes after its last, and
         * the room asked for the cells has them after the last cell. */
        const char *text = d->cell_text;
        const int *at = d->cell_at;
        const int y = c / width;
        memcpy(p, text + at[x], CELL_COPY);
        p += at[x + 1] - at[x];
        memcpy(p, text + at[width + y], CELL_COPY);
        p += at[width + y + 1] - at[width + y];
    }
    *used = i;
    return p;
}

/*
 * The text of a dot or gapped module in two parts, one for its column
 * (what comes before its x, and x) and one for its row (y and what comes
 * after), made once for the document: a module is then two copies, and
 * a symbol draws hundreds of them. 0, or 1 when memory ran out.
 */
static int
make_cell_text(SvgStyled *d)
{
    d->cell_text = NULL;
    d->cell_at = NULL;
    const Shape shape = d->g->style->shape;
    if (shape != Shape::dot && shape != Shape::gapped) {
        return 0;
    }
    static const char *const parts[2][2][3] = {
        /* head, between x and y, tail: svg, then svgpath */
        {{"\t\t\t\t<circle cx=\"", ".5\" cy=\"", ".5\" r=\".45\" />\n"},
         {"M", ".05 ", ".5a.45 .45 0 1 0 .9 0a.45 .45 0 1 0 -.9 0z"}},
        {{"\t\t\t\t<rect x=\"", ".1\" y=\"", ".1\" width=\".8\" height=\".8\" />\n"},
         {"M", ".1 ", ".1h.8v.8h-.8z"}},
    };
    const char *const *part = parts[shape == Shape::gapped][d->path != 0];
    const int width = d->symbol->width;
    const int qz = d->g->quiet_zone;
    d->cell_text = (char *) malloc((size_t) 2 * width * 80 + CELL_COPY);
    d->cell_at = (int *) malloc((size_t) (2 * width + 1) * sizeof(int));
    if (d->cell_text == NULL || d->cell_at == NULL) {
        free(d->cell_text);
        free(d->cell_at);
        d->cell_text = NULL;
        d->cell_at = NULL;
        return 1;
    }
    char *p = d->cell_text;
    for (int i = 0; i < 2 * width; i++) {
        d->cell_at[i] = (int) (p - d->cell_text);
        if (i < width) {
            p = put_text(p, part[0]);
            p = put_decimal(p, qz + i);
            p = put_text(p, part[1]);
        } else {
            p = put_decimal(p, qz + i - width);
            p = put_text(p, part[2]);
        }
    }
    d->cell_at[2 * width] = (int) (p - d->cell_text);
    memset(p, 0, CELL_COPY);
    for (int i = 0; i < 2 * width; i++) {
        assert(d->cell_at[i + 1] - d->cell_at[i] <= CELL_COPY);
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * draw_layer --
 *
 *	Draws one layer: its path (svgpath) or its group of elements (svg)
 *	in its colour, with the finder patterns' rings and eyes whose
 *	colour it is, then its modules in their shape.
 *
 * Results:
 *	0, or 1 when memory ran out (the target is finished then).
 *
 *----------------------------------------------------------------------
 */

static int
draw_layer(SvgStyled *d, int layer)
{
    Output *out = d->out;
    const int qz = d->g->quiet_zone;
    const Style *style = d->g->style;
    const int finders = layer < d->l.late_first && (d->l.finder_layers[0] == layer
            || d->l.finder_layers[1] == layer);
    if (!finders && d->l.start[layer] == d->l.start[layer + 1]) {
        /* All its modules went over the logo. */
        return 0;
    }
    char *p = output_room(out, 256 + 3 * 2 * 512);
    if (p == NULL) {
        abandon_output(out);
        return 1;
    }
    char *start = p;
    if (d->path) {
        p = put_text(p, "\t<path d=\"");
    } else {
        p = put_text(p, "\t\t\t<g");
        p = put_fill(p, d->l.colour[layer]);
        p = put_text(p, " fill-rule=\"evenodd\">\n");
    }
    for (int part = 0; part < 2; part++) {
        if (layer >= d->l.late_first || d->l.finder_layers[part] != layer) {
            continue;
        }
        for (int f = 0; f < d->l.finder_count; f++) {
            if (!d->path) {
                p = put_text(p, "\t\t\t\t<path d=\"");
            }
            p = put_finder(p, style->finder, qz + d->l.finders[2 * f],
                    qz + d->l.finders[2 * f + 1], part);
            if (!d->path) {
                p = put_text(p, "\" />\n");
            }
        }
    }
    out->length += (size_t) (p - start);

    if (style->shape == Shape::rounded) {
        if (!d->path && append_text(out, "\t\t\t\t<path d=\"")) {
            return 1;
        }
        if (styled_trace(d->symbol, d->g->kinds, d->l.plan, layer,
                d->l.cells + d->l.start[layer],
                d->l.start[layer + 1] - d->l.start[layer], svg_boundary, d) != 0) {
            abandon_output(out);
            return 1;
        }
        if (!d->path && append_text(out, "\" />\n")) {
            return 1;
        }
    } else {
        /* In pieces of at most 1024 modules, each at most 80 bytes. */
        for (int i = d->l.start[layer]; i < d->l.start[layer + 1]; ) {
            int count = d->l.start[layer + 1] - i, used;
            count = count < 1024 ? count : 1024;
            p = output_room(out, (size_t) count * 80 + 64 + CELL_COPY);
            if (p == NULL) {
                abandon_output(out);
                return 1;
            }
            start = p;
            p = put_cells(p, d, d->l.cells + i, count, &used);
            out->length += (size_t) (p - start);
            i += used;
        }
    }

    p = output_room(out, 256);
    if (p == NULL) {
        abandon_output(out);
        return 1;
    }
    start = p;
    if (d->path) {
        *p++ = '"';
        p = put_fill(p, d->l.colour[layer]);
        p = put_text(p, " fill-rule=\"evenodd\" />\n");
    } else {
        p = put_text(p, "\t\t\t</g>\n");
    }
    out->length += (size_t) (p - start);
    return 0;
}

/*
 * The logo as an image in the box inside its square's padding, the PNG
 * bytes as the script gave them in a data URI; its aspect is kept by
 * the default preserveAspectRatio, xMidYMid meet: centred, the whole
 * image shown. Then over it, in the background's colour, the square of
 * each alignment pattern that the logo's square reaches. Returns 0, or
 * 1 when memory ran out (the target is finished then).
 */
static int
draw_logo(SvgStyled *d, const SvgParts &parts)
{
    Output *out = d->out;
    const Logo *logo = d->g->style->logo;
    const int qz = d->g->quiet_zone;
    const int width = d->symbol->width;
    const char *indent = d->path ? "\t" : "\t\t";
    char *p = output_room(out, logo->base64_length + 512);
    if (p == NULL) {
        abandon_output(out);
        return 1;
    }
    char *start = p;
    p = put_text(p, indent);
    p = put_text(p, "<image x=\"");
    p = put_decimal(p, qz + d->g->logo_first + 1);
    p = put_text(p, "\" y=\"");
    p = put_decimal(p, qz + d->g->logo_first + 1);
    p = put_text(p, "\" width=\"");
    p = put_decimal(p, d->g->logo_side - 2);
    p = put_text(p, "\" height=\"");
    p = put_decimal(p, d->g->logo_side - 2);
    p = put_text(p, "\" xlink:href=\"data:image/png;base64,");
    /* The base64 of the bytes given, made once with the decoding. */
    memcpy(p, logo->base64, logo->base64_length);
    p += logo->base64_length;
    p = put_text(p, "\" />\n");
    out->length += (size_t) (p - start);

    int boxes[4 * STYLED_PATCHES];
    const int patches = styled_patches(d->l.plan, d->g, width, boxes);
    for (int i = 0; i < patches; i++) {
        const int *box = boxes + 4 * i;
        p = output_room(out, 256);
        if (p == NULL) {
            abandon_output(out);
            return 1;
        }
        start = p;
        p = put_text(p, indent);
        p = put_text(p, "<rect x=\"");
        p = put_decimal(p, qz + box[0]);
        p = put_text(p, "\" y=\"");
        p = put_decimal(p, qz + box[1]);
        p = put_text(p, "\" width=\"");
        p = put_decimal(p, box[2]);
        p = put_text(p, "\" height=\"");
        p = put_decimal(p, box[3]);
        p = put_text(p, "\" fill=\"#");
        p = put_text(p, parts.bg);
        *p++ = '"';
        p = put_text(p, parts.bg_opacity);
        p = put_text(p, " />\n");
        out->length += (size_t) (p - start);
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * draw_styled --
 *
 *	Writes a styled symbol (g->style set, g->kinds its kinds): the head
 *	(crisp edges only for square modules, whose runs abut; every other
 *	shape is drawn smooth), the layers below the logo, the logo, and
 *	the layers over it.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_styled(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        int path, Output *out)
{
    SvgStyled d;
    d.symbol = symbol;
    d.g = g;
    d.out = out;
    d.path = path;
    if (make_layers(symbol, g, s, &d.l) != 0) {
        return fault_of(Failure::no_memory);
    }
    if (make_cell_text(&d) != 0) {
        release_layers(&d.l);
        return fault_of(Failure::no_memory);
    }

    SvgParts parts;
    const int logo = g->logo_side > 0;
    Fault fault = write_head(g, s, out, &parts, !path,
            path ? "" : "\t\t<g id=\"Pattern\">\n",
            g->style->shape == Shape::square, logo);
    if (failed(fault)) {
        release_layers(&d.l);
        free(d.cell_text);
        free(d.cell_at);
        return fault;
    }
    int stopped = 0;
    for (int layer = 0; layer < d.l.late_first && !stopped; layer++) {
        stopped = draw_layer(&d, layer);
    }
    if (!stopped && !path) {
        stopped = append_text(out, "\t\t</g>\n");
    }
    if (!stopped && logo) {
        stopped = draw_logo(&d, parts);
        if (!stopped && !path && d.l.layers > d.l.late_first) {
            stopped = append_text(out, "\t\t<g id=\"Alignment\">\n");
        }
        for (int layer = d.l.late_first; layer < d.l.layers && !stopped; layer++) {
            stopped = draw_layer(&d, layer);
        }
        if (!stopped && !path && d.l.layers > d.l.late_first) {
            stopped = append_text(out, "\t\t</g>\n");
        }
    }
    release_layers(&d.l);
    free(d.cell_text);
    free(d.cell_at);
    if (stopped) {
        return fault_of(Failure::no_memory);
    }
    return write_tail(out, path ? "</svg>\n" : "\t</g>\n</svg>\n");
}

/*
 *----------------------------------------------------------------------
 *
 * emit_svg --
 *
 *	Writes symbol as an SVG document: of rectangles, or with variant 1
 *	as the compact document of one path.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_svg(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        int variant, Output *out)
{
    const int path = variant == 1;
    if (g->style != NULL) {
        return draw_styled(symbol, g, s, path, out);
    }
    SvgParts parts;
    Fault fault = write_head(g, s, out, &parts, !path,
            path ? "\t<path d=\"" : "\t\t<g id=\"Pattern\">\n");
    if (failed(fault)) {
        return fault;
    }
    return path ? draw_path(symbol, g, parts, out)
                : draw_rects(symbol, g, parts, out);
}
