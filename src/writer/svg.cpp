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
#include <stdlib.h>
#include <string.h>

#include "../command/output.h"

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
 *	and then body, the start of what draws the modules. A resolution at
 *	which the physical size prints as 0.00cm is refused before the
 *	target is opened.
 *
 * Results:
 *	An empty Fault, or the failure (the target is finished then).
 *
 *----------------------------------------------------------------------
 */

static Fault
write_head(const Geometry *g, const EncoderSettings *s, Output *out,
        SvgParts *parts, int grouped, const char *body)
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
    p = put_text(p, "\" preserveAspectRatio=\"none\" shape-rendering=\"crispEdges\""
            " version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\">\n");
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
    SvgParts parts;
    const int path = variant == 1;
    Fault fault = write_head(g, s, out, &parts, !path,
            path ? "\t<path d=\"" : "\t\t<g id=\"Pattern\">\n");
    if (failed(fault)) {
        return fault;
    }
    return path ? draw_path(symbol, g, parts, out)
                : draw_rects(symbol, g, parts, out);
}
