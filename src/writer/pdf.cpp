/*
 * pdf.cpp --
 *
 *	The PDF writer: a PDF 1.4 document of one page the size of the image
 *	(symbol and quiet zone at the module size) at dpi, for print
 *	workflows. The page is measured in points, pixels × 72 / dpi with two
 *	decimals; one cm scales the content to module units. The background
 *	is one rectangle over the page unless it is fully transparent, the
 *	dark modules are one path of horizontal runs (an re per run) filled
 *	once, each in its colour; a colour whose alpha is below 255 is drawn
 *	under a graphics state with that fill opacity (/ca), an opaque one
 *	under none, as print workflows want.
 *
 *	Every number is formatted from integers, never by printf, and the
 *	document holds no date and no producer: the same symbol and settings
 *	give the same bytes in every build, Windows included. The content
 *	stream is not compressed. Its length follows it as an object of its
 *	own, so the document is built in one pass in the target's buffer and
 *	written once.
 */

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../command/output.h"

/* Copies a string literal, whose length the compiler knows. */
#define PUT_LITERAL(p, text) \
    (memcpy((p), (text), sizeof(text) - 1), (p) + sizeof(text) - 1)

/* The objects: catalog, pages, page, content, its length. */
enum { OBJECTS = 5 };

/*
 * Writes num / den rounded half up with decimals digits after a full
 * stop at p; returns the end. num >= 0, den > 0, and num × 2 × 10 to the
 * decimals fits a long long.
 */
static char *
put_ratio(char *p, long long num, long long den, int decimals)
{
    long long unit = 1;
    for (int i = 0; i < decimals; i++) {
        unit *= 10;
    }
    const long long q = (2 * num * unit + den) / (2 * den);
    p = put_decimal(p, q / unit);
    if (decimals > 0) {
        *p++ = '.';
        long long rest = q % unit;
        for (long long digit = unit / 10; digit > 0; digit /= 10) {
            *p++ = (char) ('0' + rest / digit);
            rest %= digit;
        }
    }
    return p;
}

/*
 * Writes n as ten digits with leading zeros, as an entry of the
 * cross-reference table has it; returns the end.
 */
static char *
put_offset(char *p, size_t n)
{
    for (int i = 9; i >= 0; i--) {
        p[i] = (char) ('0' + n % 10);
        n /= 10;
    }
    return p + 10;
}

/*
 * Writes the fill colour "r g b rg\n", each channel / 255 with three
 * decimals (enough to tell all 256 levels apart); returns the end.
 */
static char *
put_colour(char *p, const Colour &c)
{
    const unsigned int channel[3] = {c.red, c.green, c.blue};
    for (int i = 0; i < 3; i++) {
        p = put_ratio(p, channel[i], 255, 3);
        *p++ = ' ';
    }
    return PUT_LITERAL(p, "rg\n");
}

/*
 * Writes "/name gs\n" for a colour that is not opaque, nothing for an
 * opaque one; returns the end.
 */
static char *
put_state(char *p, const Colour &c, const char *name)
{
    if (c.alpha < 255) {
        p = put_text(p, name);
        p = PUT_LITERAL(p, " gs\n");
    }
    return p;
}

/*
 * Writes the graphics state of a colour that is not opaque, "/name <<
 * /Type /ExtGState /ca A >> ", for the page's resources; returns the end.
 */
static char *
put_state_resource(char *p, const Colour &c, const char *name)
{
    if (c.alpha < 255) {
        p = put_text(p, name);
        p = PUT_LITERAL(p, " << /Type /ExtGState /ca ");
        p = put_ratio(p, c.alpha, 255, 3);
        p = PUT_LITERAL(p, " >> ");
    }
    return p;
}

/*
 * The numbers of the runs, "n " for every n from 0 to the symbol side, in
 * slots of 16 bytes: a number is copied whole, a copy of constant size,
 * and the write position advanced by its own length, so the room
 * reserved allows for the overshoot of one slot.
 */
enum { SLOT = 16 };

struct Numbers {
    char (*text)[SLOT];     /* the last byte of a slot holds the length */
};

/*
 * Makes the numbers 0 to last. Returns 0, or 1 when memory ran out.
 */
static int
make_numbers(Numbers *numbers, int last)
{
    numbers->text = (char (*)[SLOT]) malloc(((size_t) last + 1) * SLOT);
    if (numbers->text == NULL) {
        return 1;
    }
    for (int n = 0; n <= last; n++) {
        char *t = put_decimal(numbers->text[n], n);
        *t++ = ' ';
        numbers->text[n][SLOT - 1] = (char) (t - numbers->text[n]);
    }
    return 0;
}

/* Appends number n at p; returns the new end. */
static inline char *
put_number(char *p, const Numbers &numbers, int n)
{
    memcpy(p, numbers.text[n], SLOT);
    return p + numbers.text[n][SLOT - 1];
}

/*
 *----------------------------------------------------------------------
 *
 * draw_runs --
 *
 *	Appends "x y n 1 re\n" for each run of dark modules (row_runs), in
 *	module units with y up (the top row at the highest y).
 *
 * Results:
 *	0, or 1 when memory ran out (the target is finished then).
 *
 *----------------------------------------------------------------------
 */

static int
draw_runs(const Symbol *symbol, const Geometry *g, Output *out)
{
    const int width = symbol->width;
    const int qz = g->quiet_zone;
    const int side = g->side;
    Numbers numbers;
    if (make_numbers(&numbers, side) != 0) {
        output_out_of_memory(out);
        return 1;
    }
    const DarkCount dark = count_dark(symbol);
    const size_t longest = (size_t) numbers.text[side][SLOT - 1];
    char *p = output_room(out, dark.runs * (3 * longest + 5) + SLOT);
    if (p == NULL) {
        free(numbers.text);
        output_out_of_memory(out);
        return 1;
    }
    char *start = p;
    for (int y = 0; y < width; y++) {
        const int at_y = side - 1 - qz - y;
        RunWalk runs = row_runs(symbol, y);
        for (int run_start, run_end; next_run(&runs, &run_start, &run_end); ) {
            p = put_number(p, numbers, qz + run_start);
            p = put_number(p, numbers, at_y);
            p = put_number(p, numbers, run_end - run_start);
            p = PUT_LITERAL(p, "1 re\n");
        }
    }
    out->length += (size_t) (p - start);
    free(numbers.text);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * emit_pdf --
 *
 *	Writes symbol as a PDF document to out. A resolution at which the
 *	page prints as 0.00 points is refused before the target is opened.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_pdf(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        int, Output *out)
{
    Fault fault = check_image_side(g, INT_MAX);
    if (failed(fault)) {
        return fault;
    }
    /* A page that prints as 0.00 points has no size: readers refuse it. */
    char page[32];
    *put_ratio(page, 72LL * g->image_side, s->dpi, 2) = '\0';
    if (strcmp(page, "0.00") == 0) {
        return resolution_fault(s->dpi);
    }
    fault = open_output(out);
    if (failed(fault)) {
        return fault;
    }
    const Colour &fg = s->foreground, &bg = s->background;
    const int side = g->side;
    const size_t base = out->length;
    size_t offset[OBJECTS + 1];

    char *p = output_room(out, 1024);
    if (p == NULL) {
        return output_out_of_memory(out);
    }
    char *start = p;
    /* The comment of bytes above 127 marks the file as binary. */
    p = PUT_LITERAL(p, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    offset[1] = base + (size_t) (p - start);
    p = PUT_LITERAL(p, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    offset[2] = base + (size_t) (p - start);
    p = PUT_LITERAL(p, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n"
            "endobj\n");
    offset[3] = base + (size_t) (p - start);
    p = PUT_LITERAL(p, "3 0 obj\n<< /Type /Page /Parent 2 0 R"
            " /MediaBox [0 0 ");
    p = put_text(p, page);
    *p++ = ' ';
    p = put_text(p, page);
    p = PUT_LITERAL(p, "] /Resources << ");
    const int background = bg.alpha > 0;
    if ((background && bg.alpha < 255) || fg.alpha < 255) {
        p = PUT_LITERAL(p, "/ExtGState << ");
        if (background) {
            p = put_state_resource(p, bg, "/Bg");
        }
        p = put_state_resource(p, fg, "/Fg");
        p = PUT_LITERAL(p, ">> ");
    }
    p = PUT_LITERAL(p, ">> /Contents 4 0 R >>\nendobj\n");
    offset[4] = base + (size_t) (p - start);
    p = PUT_LITERAL(p, "4 0 obj\n<< /Length 5 0 R >>\nstream\n");
    const size_t content = base + (size_t) (p - start);

    /* The content: module units, background, then the runs. */
    p = put_ratio(p, 72LL * g->module_size, s->dpi, 6);
    p = PUT_LITERAL(p, " 0 0 ");
    p = put_ratio(p, 72LL * g->module_size, s->dpi, 6);
    p = PUT_LITERAL(p, " 0 0 cm\n");
    if (background) {
        /* Its state and colour end with it (Q), so none reaches the runs. */
        p = PUT_LITERAL(p, "q\n");
        p = put_state(p, bg, "/Bg");
        p = put_colour(p, bg);
        p = PUT_LITERAL(p, "0 0 ");
        p = put_decimal(p, side);
        *p++ = ' ';
        p = put_decimal(p, side);
        p = PUT_LITERAL(p, " re\nf\nQ\n");
    }
    p = put_state(p, fg, "/Fg");
    p = put_colour(p, fg);
    out->length += (size_t) (p - start);
    if (draw_runs(symbol, g, out) != 0) {
        return fault_of(Failure::no_memory);
    }

    p = output_room(out, 512);
    if (p == NULL) {
        return output_out_of_memory(out);
    }
    start = p;
    *p++ = 'f';
    const size_t content_length = out->length + 1 - content;
    p = PUT_LITERAL(p, "\nendstream\nendobj\n");
    offset[5] = out->length + (size_t) (p - start);
    p = PUT_LITERAL(p, "5 0 obj\n");
    p = put_decimal(p, (long long) content_length);
    p = PUT_LITERAL(p, "\nendobj\n");
    const size_t xref = out->length + (size_t) (p - start);

    /* Entries of exactly 20 bytes, each ending in a space and a LF. */
    p = PUT_LITERAL(p, "xref\n0 6\n0000000000 65535 f \n");
    for (int i = 1; i <= OBJECTS; i++) {
        p = put_offset(p, offset[i] - base);
        p = PUT_LITERAL(p, " 00000 n \n");
    }
    p = PUT_LITERAL(p, "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n");
    p = put_decimal(p, (long long) (xref - base));
    p = PUT_LITERAL(p, "\n%%EOF\n");
    out->length += (size_t) (p - start);
    return close_output(out);
}
