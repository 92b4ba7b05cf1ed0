/*
 * png.cpp --
 *
 *	The PNG writer. A plain symbol (no style) is a two-colour palette
 *	image of one bit per pixel, palette index 0 the foreground and 1 the
 *	background (alpha of both in a tRNS chunk), each module size × size
 *	pixels, the physical resolution from dpi. A styled symbol (style.h)
 *	whose modules and finders stay square and that has no logo is the
 *	same image with a palette of its colours, at the smallest bit depth
 *	they fit. Any other style is painted anti-aliased, 8-bit grey+alpha
 *	when every colour is grey, else RGBA: each pixel the colour of its
 *	cell's shape at the pixel's coverage, composited over the background.
 *	Written row by row through one reused row buffer, and streamed to the
 *	target as libpng makes it: no whole-image buffer exists for a file.
 */

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "../command/output.h"
#include "../command/style.h"

/*
 * What write_image needs; plain data only, since libpng's error exit
 * longjmps through write_image. libpng's own messages, which its default
 * handlers would print, are kept in the target's room for them (at most
 * LIBPNG_ROOM bytes of it, as they have always been cut), where a failed
 * write's fault points at them for the command layer.
 */
constexpr size_t LIBPNG_ROOM = 256;

/*
 * A styled symbol with square modules and finders and no logo: its
 * colours as a palette (the kinds' in the order of ModuleKind, then the
 * background; each colour once), the entry of each kind and of the
 * background, and the bit depth that holds them.
 */
constexpr int PALETTE_MOST = GROUP_COUNT + 1;

struct Palette {
    int count;
    int depth;                      /* 1, 2 or 4 bits a pixel */
    int transparent;                /* 1: some entry has alpha < 255 */
    png_color colour[PALETTE_MOST];
    png_byte alpha[PALETTE_MOST];
    unsigned char entry[KIND_COUNT];
    unsigned char background;
};

/*
 * The shapes are measured on an integer grid: a pixel is 320 units on a
 * side, a module size × 320. Coverage is sampled at 16 × 16 points a
 * pixel, point k of a pixel row at 20 k + 10 units; every edge of a
 * shape lies on a multiple of 16 × size units, which no sample point
 * meets, so no edge needs a rule for points on it, and a point is inside
 * a rounded corner when its squared distance from the corner's centre
 * is at most the squared radius, all in 64-bit integers: the same on
 * every platform.
 */
constexpr long long PIXEL_UNITS = 320;
constexpr int SAMPLES = 16;
constexpr long long SAMPLE_UNITS = PIXEL_UNITS / SAMPLES;

/*
 * A rectangle from (x0, y0) to (x1, y1) whose corners named in corners
 * are rounded with radius (units of the tile it is drawn in).
 */
enum { CORNER_TOP_LEFT = 1, CORNER_TOP_RIGHT = 2, CORNER_BOTTOM_LEFT = 4,
    CORNER_BOTTOM_RIGHT = 8, CORNERS_ALL = 15 };

struct RoundRect {
    long long x0, y0, x1, y1;
    long long radius;
    unsigned corners;
};

/*
 * One cell of a module row to paint: the module's column, its tile (-1:
 * the background, for a light module among the logo's pixels) and its
 * kind, whose colour it takes.
 */
struct CellOp {
    int x;
    int tile;
    int kind;
};

/*
 * The tiles kept whole are at most this many bytes (the cells' and the
 * finder's together); a larger module size makes each tile row when the
 * pixel row needs it. The logo is scaled to a box of at most
 * LOGO_BOX_MOST pixels a side and its pixels repeated to fill a larger
 * box, so that its buffer stays at most 16 MB whatever the module size.
 */
constexpr size_t TILE_CACHE_MOST = 4u << 20;
constexpr long long LOGO_BOX_MOST = 2048;

/*
 * What painting a styled symbol needs; plain data, set up before libpng
 * starts. ink[k][c] is the pixel of kind k's colour at coverage c
 * (0 to 255) composited over the background (channels bytes of it).
 * The cell tiles are the shape of a dark module, one for each state of
 * the corners for rounded modules (tile = the CORNER_ bits rounded);
 * the finder tile is a 7 × 7 module finder pattern (ring and eye, which
 * share no pixel). Cached tiles hold every pixel row; otherwise one row,
 * made for each pixel row. The logo's pixels are composited over the
 * background, logo_width × logo_height of them, each drawn logo_scale
 * pixels square from (logo_x, logo_y) of the image.
 */
struct Painting {
    int channels;                   /* 2: grey+alpha; 4: RGBA */
    unsigned char ink[KIND_COUNT][256][4];
    unsigned char *background_row;  /* a row of background pixels */
    unsigned char *row;             /* the row being painted */
    int tiles;
    RoundRect cell[16];
    RoundRect finder[3];            /* outer edge, hole, eye */
    int finders;
    int finder_x[3], finder_y[3];   /* modules, top-left of each 7 × 7 */
    int cached;
    unsigned char *cell_tiles;      /* tiles × size × size, or tiles × size */
    unsigned char *finder_tile;     /* 7 size × 7 size, or 7 size */
    int *sums;                      /* 7 size + 1 counts: making a tile row */
    int *steps;
    CellOp *ops;                    /* one module row's cells */
    int op_count;
    unsigned char *logo;
    int logo_width, logo_height, logo_scale;
    long long logo_x, logo_y;
};

struct PngJob {
    const Symbol *symbol;
    const Geometry *geometry;
    const EncoderSettings *settings;
    Output *out;
    png_bytep row;          /* (side + 7) / 8 bytes */
    size_t row_bytes;
    int side;               /* image side in pixels */
    png_uint_32 ppm;        /* pixels per metre */
    char *library;          /* "libpng error: ...\n" lines, as libpng
                             * prints them; NULL: none kept */
    size_t library_room;
    int no_memory;          /* an allocation of libpng or zlib failed */
    const unsigned char *kinds;     /* with a style: each module's kind */
    Palette *palette;       /* a styled symbol of square modules, or NULL */
    Painting *paint;        /* a painted one, or NULL */
};

/*
 * libpng's allocator, through which zlib's blocks go too: the C library's,
 * noting a failure, so that memory that ran out is told as NOMEM and not
 * as libpng's own error.
 */
static png_voidp
png_allocate(png_structp png, png_alloc_size_t size)
{
    void *block = malloc(size);
    if (block == NULL) {
        PngJob *job = (PngJob *) png_get_mem_ptr(png);
        job->no_memory = 1;
    }
    return block;
}

static void
png_release(png_structp, png_voidp block)
{
    free(block);
}

/*
 * libpng's write callback: the bytes go to the target. A short write is
 * reported in libpng's own words, as its stdio writer would.
 */
static void
write_data(png_structp png, png_bytep data, size_t length)
{
    PngJob *job = (PngJob *) png_get_io_ptr(png);
    if (output_stream(job->out, data, length) != 0) {
        png_error(png, "Write Error");
    }
}

static void
flush_data(png_structp)
{
    /* The target is flushed once, when it is finished. */
}

/*
 * Appends one line of libpng's in the form its default handlers print
 * it ("libpng error: Write Error"); a line that does not fit is cut.
 */
static void
keep_message(png_structp png, const char *what, png_const_charp message)
{
    PngJob *job = (PngJob *) png_get_error_ptr(png);
    if (job->library == NULL) {
        return;
    }
    size_t used = strlen(job->library);
    snprintf(job->library + used, job->library_room - used, "libpng %s: %s\n",
            what, message != NULL ? message : "undefined");
}

/*
 * libpng's error handler: keeps the message and takes the error exit;
 * it must not return.
 */
static void
on_error(png_structp png, png_const_charp message)
{
    keep_message(png, "error", message);
    png_longjmp(png, 1);
}

static void
on_warning(png_structp png, png_const_charp message)
{
    keep_message(png, "warning", message);
}

static void
write_rows(png_structp png, const PngJob *job, int count)
{
    for (int i = 0; i < count; i++) {
        png_write_row(png, job->row);
    }
}

/*
 * The failure of a write that libpng gave up: memory that ran out in the
 * target, else libpng's own error with its message.
 */
static Fault
write_fault(PngJob *job)
{
    if (job->out->out_of_memory || job->no_memory) {
        return fault_of(Failure::no_memory);
    }
    Fault fault = fault_of(Failure::png_write);
    if (job->library != NULL && job->library[0] != '\0') {
        fault.library = job->library;
    }
    return fault;
}

/*
 * The integer square root: the largest r with r × r <= n (n >= 0), by
 * Newton's steps from a start above it, in integers only.
 */
static long long
integer_sqrt(long long n)
{
    if (n < 2) {
        return n;
    }
    const int bits = 64 - __builtin_clzll((unsigned long long) n);
    long long x = 1LL << ((bits + 1) / 2);
    for (;;) {
        const long long y = (x + n / x) / 2;
        if (y >= x) {
            return x;
        }
        x = y;
    }
}

static long long
floor_div(long long a, long long b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

/*
 * Adds sign × the sample points of pixel row py that lie inside r to
 * the counts of the row's pixels (pixels of them): a point run that
 * stays in one pixel goes to sums, the whole pixels between its ends to
 * steps as a difference (steps[p] + ... summed from the left), so that a
 * sample row costs the same whatever its length.
 */
static void
add_shape_row(const RoundRect *r, int py, int pixels, int *sums, int *steps,
        int sign)
{
    const long long last = (long long) SAMPLES * pixels - 1;
    for (int j = 0; j < SAMPLES; j++) {
        const long long v = PIXEL_UNITS * py + SAMPLE_UNITS * j
                + SAMPLE_UNITS / 2;
        if (v < r->y0 || v > r->y1) {
            continue;
        }
        long long lo = r->x0, hi = r->x1;
        const long long radius = r->radius;
        unsigned left = 0, right = 0;
        long long dy = 0;
        if (radius > 0 && v < r->y0 + radius) {
            dy = r->y0 + radius - v;
            left = r->corners & CORNER_TOP_LEFT;
            right = r->corners & CORNER_TOP_RIGHT;
        } else if (radius > 0 && v > r->y1 - radius) {
            dy = v - (r->y1 - radius);
            left = r->corners & CORNER_BOTTOM_LEFT;
            right = r->corners & CORNER_BOTTOM_RIGHT;
        }
        if (left || right) {
            /* Inside the corner's circle: |u - centre| <= w. */
            const long long w = integer_sqrt(radius * radius - dy * dy);
            if (left) {
                lo = r->x0 + radius - w;
            }
            if (right) {
                hi = r->x1 - radius + w;
            }
        }
        /* The sample points u = 20 k + 10 with lo <= u <= hi. */
        long long ka = -floor_div(-(lo - SAMPLE_UNITS / 2), SAMPLE_UNITS);
        long long kb = floor_div(hi - SAMPLE_UNITS / 2, SAMPLE_UNITS);
        ka = ka < 0 ? 0 : ka;
        kb = kb > last ? last : kb;
        if (ka > kb) {
            continue;
        }
        const int pa = (int) (ka / SAMPLES), pb = (int) (kb / SAMPLES);
        if (pa == pb) {
            sums[pa] += sign * (int) (kb - ka + 1);
        } else {
            sums[pa] += sign * (int) (SAMPLES - ka % SAMPLES);
            sums[pb] += sign * (int) (kb % SAMPLES + 1);
            steps[pa + 1] += sign * SAMPLES;
            steps[pb] -= sign * SAMPLES;
        }
    }
}

/*
 * Pixel row py of a tile pixels wide made of shapes (the first added,
 * the others with their signs): each pixel's coverage, 0 to 255, into
 * out. sums and steps hold pixels + 1 counts.
 */
static void
make_tile_row(const RoundRect *shapes, const int *signs, int count, int py,
        int pixels, int *sums, int *steps, unsigned char *out)
{
    memset(sums, 0, sizeof *sums * (size_t) (pixels + 1));
    memset(steps, 0, sizeof *steps * (size_t) (pixels + 1));
    for (int i = 0; i < count; i++) {
        add_shape_row(&shapes[i], py, pixels, sums, steps, signs[i]);
    }
    int run = 0;
    for (int p = 0; p < pixels; p++) {
        run += steps[p];
        const int samples = sums[p] + run;
        out[p] = (unsigned char) ((samples * 255 + 128) >> 8);
    }
}

static const int finder_signs[3] = {1, -1, 1};

/*
 * Makes pixel row py of every cell tile and, when finder_row >= 0, that
 * row of the finder tile, into the tiles' one-row buffers (the tiles
 * not cached).
 */
static void
make_rows(Painting *p, int size, int py, int finder_row)
{
    static const int one[1] = {1};
    for (int t = 0; t < p->tiles; t++) {
        make_tile_row(&p->cell[t], one, 1, py, size, p->sums, p->steps,
                p->cell_tiles + (size_t) t * size);
    }
    if (finder_row >= 0) {
        make_tile_row(p->finder, finder_signs, 3, finder_row, 7 * size,
                p->sums, p->steps, p->finder_tile);
    }
}

/*
 * The tiles' shapes for the style at size pixels a module (see style.h):
 * a cell is size × 320 units on a side. The rounded finder's corners
 * have radii of 3/4 of a module (the ring's outer edge), 1/4 (its inner
 * edge) and 1/2 (the eye): larger radii look softer but cost readers the
 * finder's proportions along its diagonals, and ZXing stopped reading
 * symbols from version 38 on with outer radii of 1.5 and 2 (and at
 * version 40, 4 pixels a module, with 1). The round finder is a ring of
 * diameters 7 and 5 around an eye of 3.
 */
static void
set_shapes(Painting *p, const Style *style, int size)
{
    const long long m = PIXEL_UNITS * size;
    const long long cell = m;
    p->tiles = 1;
    switch (style->shape) {
    case Shape::square:
        p->cell[0] = RoundRect{0, 0, cell, cell, 0, 0};
        break;
    case Shape::dot:
        /* Diameter 0.9 of a module: 0.05 of it free on each side. */
        p->cell[0] = RoundRect{m / 20, m / 20, cell - m / 20, cell - m / 20,
                m * 9 / 20, CORNERS_ALL};
        break;
    case Shape::gapped:
        p->cell[0] = RoundRect{m / 10, m / 10, cell - m / 10, cell - m / 10,
                0, 0};
        break;
    case Shape::rounded:
        p->tiles = 16;
        for (unsigned t = 0; t < 16; t++) {
            p->cell[t] = RoundRect{0, 0, cell, cell, m / 2, t};
        }
        break;
    }
    long long outer = 0, hole = 0, eye = 0;
    unsigned corners = CORNERS_ALL;
    switch (style->finder) {
    case FinderShape::square:
        corners = 0;
        break;
    case FinderShape::rounded:
        outer = 3 * m / 4;
        hole = m / 4;
        eye = m / 2;
        break;
    case FinderShape::dot:
        outer = 7 * m / 2;
        hole = 5 * m / 2;
        eye = 3 * m / 2;
        break;
    }
    p->finder[0] = RoundRect{0, 0, 7 * m, 7 * m, outer, corners};
    p->finder[1] = RoundRect{m, m, 6 * m, 6 * m, hole, corners};
    p->finder[2] = RoundRect{2 * m, 2 * m, 5 * m, 5 * m, eye, corners};
}

/*
 * Colour c at coverage (0 to 255) composited over the background b,
 * straight alpha in and out, rounded to the nearest: in units of
 * 255 × 255 × 255 of alpha, so that all of it is exact in integers.
 * Nothing over a transparent background is the background itself.
 */
static void
composite(const Colour *c, unsigned coverage, const Colour *b,
        unsigned char out[4])
{
    const long long full = 255LL * 255;
    const long long over = (long long) c->alpha * coverage;
    const long long source = over * 255;
    const long long under = (long long) b->alpha * (full - over);
    const long long total = source + under;
    if (total == 0) {
        out[0] = (unsigned char) b->red;
        out[1] = (unsigned char) b->green;
        out[2] = (unsigned char) b->blue;
        out[3] = 0;
        return;
    }
    const unsigned cc[3] = {c->red, c->green, c->blue};
    const unsigned bc[3] = {b->red, b->green, b->blue};
    for (int i = 0; i < 3; i++) {
        out[i] = (unsigned char) ((2 * (cc[i] * source + bc[i] * under)
                + total) / (2 * total));
    }
    out[3] = (unsigned char) ((total + full / 2) / full);
}

/*
 * A pixel of out (channels bytes) from an RGBA one: grey+alpha takes red
 * (every colour is grey then).
 */
static void
put_pixel(unsigned char *to, const unsigned char rgba[4], int channels)
{
    if (channels == 2) {
        to[0] = rgba[0];
        to[1] = rgba[3];
    } else {
        memcpy(to, rgba, 4);
    }
}

static int
is_grey(const Colour *c)
{
    return c->red == c->green && c->green == c->blue;
}

/*
 * Whether module (x, y) is drawn dark: in the symbol, its bit set, and
 * not cleared for the logo.
 */
static int
dark_at(const Symbol *symbol, const unsigned char *kinds, int x, int y)
{
    const int width = symbol->width;
    if (x < 0 || y < 0 || x >= width || y >= width) {
        return 0;
    }
    const size_t at = (size_t) y * width + x;
    return (symbol->data[at] & 1) && kinds[at] != KIND_LOGO;
}

/*
 * The corners of a rounded module to round: those whose two neighbours
 * along the corner's edges are both light.
 */
static int
rounded_corners(const Symbol *symbol, const unsigned char *kinds, int x,
        int y)
{
    const int left = !dark_at(symbol, kinds, x - 1, y);
    const int right = !dark_at(symbol, kinds, x + 1, y);
    const int up = !dark_at(symbol, kinds, x, y - 1);
    const int down = !dark_at(symbol, kinds, x, y + 1);
    return (left && up ? CORNER_TOP_LEFT : 0)
            | (right && up ? CORNER_TOP_RIGHT : 0)
            | (left && down ? CORNER_BOTTOM_LEFT : 0)
            | (right && down ? CORNER_BOTTOM_RIGHT : 0);
}

/*
 * The finder pattern whose 7 × 7 square holds module (x, y): its index,
 * or -1.
 */
static int
finder_holding(const Painting *p, int x, int y)
{
    for (int f = 0; f < p->finders; f++) {
        if (x >= p->finder_x[f] && x < p->finder_x[f] + 7
                && y >= p->finder_y[f] && y < p->finder_y[f] + 7) {
            return f;
        }
    }
    return -1;
}

/*
 * The cells of module row y: every dark module outside the finder
 * patterns and the logo's modules, with its tile and kind, and every
 * light one in the logo's square (an alignment module's), which covers
 * the logo's pixels with the background.
 */
static void
plan_row(const PngJob *job, int y)
{
    Painting *p = job->paint;
    const Symbol *symbol = job->symbol;
    const Geometry *g = job->geometry;
    const int width = symbol->width;
    const int rounded = g->style->shape == Shape::rounded;
    const int in_logo_rows = g->logo_side > 0 && y >= g->logo_first
            && y < g->logo_first + g->logo_side;
    p->op_count = 0;
    for (int x = 0; x < width; x++) {
        const size_t at = (size_t) y * width + x;
        const int kind = job->kinds[at];
        if (kind == KIND_LOGO || finder_holding(p, x, y) >= 0) {
            continue;
        }
        CellOp *op = &p->ops[p->op_count];
        if (symbol->data[at] & 1) {
            op->x = x;
            op->tile = rounded ? rounded_corners(symbol, job->kinds, x, y) : 0;
            op->kind = kind;
            p->op_count++;
        } else if (in_logo_rows && x >= g->logo_first
                && x < g->logo_first + g->logo_side) {
            op->x = x;
            op->tile = -1;
            op->kind = kind;
            p->op_count++;
        }
    }
}

/*
 * Paints n pixels of one kind's ink from a tile row's coverages.
 */
template <int CHANNELS>
static inline void
paint_span(unsigned char *to, const unsigned char (*ink)[4],
        const unsigned char *coverage, int n)
{
    for (int i = 0; i < n; i++) {
        memcpy(to + i * CHANNELS, ink[coverage[i]], CHANNELS);
    }
}

/*
 * Pixel row py of module row y into p->row: the background, the logo's
 * pixels, the finder patterns crossing the row, the cells of the plan.
 */
template <int CHANNELS>
static void
paint_row(const PngJob *job, int y, int py)
{
    Painting *p = job->paint;
    const Geometry *g = job->geometry;
    const int size = g->module_size;
    const size_t margin = (size_t) g->image_margin;
    const size_t bytes = (size_t) job->side * CHANNELS;
    unsigned char *row = p->row;
    memcpy(row, p->background_row, bytes);

    const long long image_y = (long long) margin + (long long) y * size + py;
    if (p->logo_width > 0 && image_y >= p->logo_y
            && image_y < p->logo_y + (long long) p->logo_height * p->logo_scale) {
        const int ly = (int) ((image_y - p->logo_y) / p->logo_scale);
        const unsigned char *from = p->logo
                + (size_t) ly * p->logo_width * CHANNELS;
        unsigned char *to = row + (size_t) p->logo_x * CHANNELS;
        if (p->logo_scale == 1) {
            memcpy(to, from, (size_t) p->logo_width * CHANNELS);
        } else {
            for (int lx = 0; lx < p->logo_width; lx++) {
                for (int i = 0; i < p->logo_scale; i++) {
                    memcpy(to, from + (size_t) lx * CHANNELS, CHANNELS);
                    to += CHANNELS;
                }
            }
        }
    }

    const size_t finder_side = (size_t) 7 * size;
    int finder_row = -1;
    for (int f = 0; f < p->finders; f++) {
        if (y >= p->finder_y[f] && y < p->finder_y[f] + 7) {
            finder_row = (y - p->finder_y[f]) * size + py;
        }
    }
    if (!p->cached) {
        make_rows(p, size, py, finder_row);
    }
    for (int f = 0; f < p->finders; f++) {
        const int my = y - p->finder_y[f];
        if (my < 0 || my >= 7) {
            continue;
        }
        const unsigned char *coverage = p->cached
                ? p->finder_tile + (size_t) finder_row * finder_side
                : p->finder_tile;
        unsigned char *to = row
                + (margin + (size_t) p->finder_x[f] * size) * CHANNELS;
        for (int mx = 0; mx < 7; mx++) {
            const int eye = mx >= 2 && mx <= 4 && my >= 2 && my <= 4;
            paint_span<CHANNELS>(to + (size_t) mx * size * CHANNELS,
                    p->ink[eye ? KIND_EYE : KIND_FINDER],
                    coverage + (size_t) mx * size, size);
        }
    }

    const size_t tile_bytes = p->cached ? (size_t) size * size : (size_t) size;
    const size_t tile_row = p->cached ? (size_t) py * size : 0;
    for (int i = 0; i < p->op_count; i++) {
        const CellOp *op = &p->ops[i];
        const size_t at = (margin + (size_t) op->x * size) * CHANNELS;
        if (op->tile < 0) {
            memcpy(row + at, p->background_row + at, (size_t) size * CHANNELS);
        } else {
            paint_span<CHANNELS>(row + at, p->ink[op->kind],
                    p->cell_tiles + op->tile * tile_bytes + tile_row, size);
        }
    }
}

/*
 * The image of a painted symbol, row by row.
 */
static void
write_painted(png_structp png, const PngJob *job)
{
    const Painting *p = job->paint;
    const int width = job->symbol->width;
    const int size = job->geometry->module_size;
    const int margin = (int) job->geometry->image_margin;
    for (int i = 0; i < margin; i++) {
        png_write_row(png, p->background_row);
    }
    for (int y = 0; y < width; y++) {
        plan_row(job, y);
        for (int py = 0; py < size; py++) {
            if (p->channels == 2) {
                paint_row<2>(job, y, py);
            } else {
                paint_row<4>(job, y, py);
            }
            png_write_row(png, p->row);
        }
    }
    for (int i = 0; i < margin; i++) {
        png_write_row(png, p->background_row);
    }
}

/*
 * The image of a styled symbol of square modules: a palette index a
 * pixel, packed at the palette's depth, each module row packed once and
 * written size times.
 */
static void
write_indexed(png_structp png, const PngJob *job)
{
    const Palette *pal = job->palette;
    const int width = job->symbol->width;
    const int size = job->geometry->module_size;
    const int margin = (int) job->geometry->image_margin;
    const int depth = pal->depth;
    const int per_byte = 8 / depth;

    /* A row of the background: its index in every pixel. */
    png_byte fill = 0;
    for (int i = 0; i < per_byte; i++) {
        fill = (png_byte) (fill << depth | pal->background);
    }
    memset(job->row, fill, job->row_bytes);
    write_rows(png, job, margin);

    for (int y = 0; y < width; y++) {
        const unsigned char *module = job->symbol->data + (size_t) y * width;
        const unsigned char *kind = job->kinds + (size_t) y * width;
        memset(job->row, fill, job->row_bytes);
        size_t pixel = (size_t) margin;
        for (int x = 0; x < width; x++) {
            if (!(module[x] & 1)) {
                pixel += (size_t) size;
                continue;
            }
            const unsigned index = pal->entry[kind[x]];
            for (int i = 0; i < size; i++, pixel++) {
                const int shift = 8 - depth - (int) (pixel % per_byte) * depth;
                png_bytep byte = job->row + pixel / per_byte;
                *byte = (png_byte) ((*byte & ~(((1u << depth) - 1) << shift))
                        | index << shift);
            }
        }
        write_rows(png, job, size);
    }

    memset(job->row, fill, job->row_bytes);
    write_rows(png, job, margin);
}

/*
 * The image of a plain symbol: one bit a pixel, 1 the background.
 */
static void
write_plain(png_structp png, const PngJob *job)
{
    const int width = job->symbol->width;
    const int size = job->geometry->module_size;
    const int margin = (int) job->geometry->image_margin;

    memset(job->row, 0xFF, job->row_bytes);
    write_rows(png, job, margin);

    for (int y = 0; y < width; y++) {
        const unsigned char *module = job->symbol->data + (size_t) y * width;
        memset(job->row, 0xFF, job->row_bytes);
        png_bytep byte = job->row + margin / 8;
        int bit = 7 - margin % 8;
        for (int x = 0; x < width; x++) {
            /* A dark module turns the background bit into foreground. */
            png_byte dark = (png_byte) (module[x] & 1);
            for (int i = 0; i < size; i++) {
                *byte ^= (png_byte) (dark << bit);
                if (--bit < 0) {
                    bit = 7;
                    byte++;
                }
            }
        }
        write_rows(png, job, size);
    }

    memset(job->row, 0xFF, job->row_bytes);
    write_rows(png, job, margin);
}

/*
 * The header chunks: the plain symbol's two-entry palette, a styled
 * one's palette, or an 8-bit grey+alpha or RGBA image.
 */
static void
write_header(png_structp png, png_infop info, const PngJob *job)
{
    const EncoderSettings &s = *job->settings;
    const png_uint_32 side = (png_uint_32) job->side;
    if (job->paint != NULL) {
        png_set_IHDR(png, info, side, side, 8,
                job->paint->channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    } else if (job->palette != NULL) {
        const Palette *pal = job->palette;
        png_set_PLTE(png, info, pal->colour, pal->count);
        if (pal->transparent) {
            png_set_tRNS(png, info, pal->alpha, pal->count, NULL);
        }
        png_set_IHDR(png, info, side, side, pal->depth, PNG_COLOR_TYPE_PALETTE,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                PNG_FILTER_TYPE_DEFAULT);
    } else {
        png_color palette[2] = {
            {(png_byte) s.foreground.red, (png_byte) s.foreground.green,
                    (png_byte) s.foreground.blue},
            {(png_byte) s.background.red, (png_byte) s.background.green,
                    (png_byte) s.background.blue},
        };
        png_byte alpha[2] = {
            (png_byte) s.foreground.alpha, (png_byte) s.background.alpha
        };
        png_set_PLTE(png, info, palette, 2);
        png_set_tRNS(png, info, alpha, 2, NULL);
        png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_PALETTE,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                PNG_FILTER_TYPE_DEFAULT);
    }
    png_set_pHYs(png, info, job->ppm, job->ppm, PNG_RESOLUTION_METER);
}

/*
 *----------------------------------------------------------------------
 *
 * write_image --
 *
 *	Writes the whole PNG stream of job->symbol to job->out. Arms
 *	libpng's error exit; nothing here needs a destructor, and nothing
 *	that the exit uses changes after setjmp, so longjmp is safe.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
write_image(PngJob *job)
{
    png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, job,
            on_error, on_warning, job, png_allocate, png_release);
    if (png == NULL) {
        return fault_of(job->no_memory ? Failure::no_memory
                : Failure::png_writer);
    }
    png_infop info = png_create_info_struct(png);
    if (info == NULL) {
        png_destroy_write_struct(&png, NULL);
        return fault_of(job->no_memory ? Failure::no_memory
                : Failure::png_info);
    }
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        png_destroy_write_struct(&png, &info);
        return write_fault(job);
    }

    png_set_write_fn(png, job, write_data, flush_data);
    write_header(png, info, job);
    png_write_info(png, info);
    if (job->paint != NULL) {
        write_painted(png, job);
    } else if (job->palette != NULL) {
        write_indexed(png, job);
    } else {
        write_plain(png, job);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fault_of(Failure::none);
}

/*
 * The palette of a styled symbol of square modules: the colours of the
 * kinds that have dark modules, then the background, each once.
 */
static void
set_palette(const PngJob *job, Palette *pal)
{
    const Symbol *symbol = job->symbol;
    const EncoderSettings *s = job->settings;
    const Style *style = job->geometry->style;
    const size_t count = (size_t) symbol->width * symbol->width;
    int used[KIND_COUNT] = {};
    for (size_t i = 0; i < count; i++) {
        if (symbol->data[i] & 1) {
            used[job->kinds[i]] = 1;
        }
    }
    memset(pal, 0, sizeof *pal);
    Colour colours[PALETTE_MOST];
    for (int k = 0; k <= KIND_COUNT; k++) {
        if (k < KIND_COUNT && !used[k]) {
            continue;
        }
        const Colour c = k < KIND_COUNT ? kind_colour(style, s, k)
                : s->background;
        int e = 0;
        while (e < pal->count && memcmp(&colours[e], &c, sizeof c) != 0) {
            e++;
        }
        if (e == pal->count) {
            colours[e] = c;
            pal->colour[e] = png_color{(png_byte) c.red, (png_byte) c.green,
                    (png_byte) c.blue};
            pal->alpha[e] = (png_byte) c.alpha;
            pal->transparent |= c.alpha < 255;
            pal->count++;
        }
        if (k < KIND_COUNT) {
            pal->entry[k] = (unsigned char) e;
        } else {
            pal->background = (unsigned char) e;
        }
    }
    pal->depth = pal->count <= 2 ? 1 : pal->count <= 4 ? 2 : 4;
}

/*
 * Frees what set_painting allocated (safe on a part-made one).
 */
static void
release_painting(Painting *p)
{
    free(p->background_row);
    free(p->row);
    free(p->cell_tiles);
    free(p->finder_tile);
    free(p->sums);
    free(p->steps);
    free(p->ops);
    free(p->logo);
    free(p);
}

/*
 * The logo scaled into its box, the square inside the module of padding
 * of the logo's square, centred there; its pixels stay RGBA until the
 * colour type is known. 0 on success (no pixels is a success: nothing
 * is drawn), 1 when memory ran out.
 */
static int
scale_into_box(const PngJob *job, Painting *p)
{
    const Geometry *g = job->geometry;
    const long long size = g->module_size;
    const long long box = (long long) (g->logo_side - 2) * size;
    if (box < 1 || g->style->logo == NULL) {
        return 0;
    }
    const long long scale = (box + LOGO_BOX_MOST - 1) / LOGO_BOX_MOST;
    const int scaled = (int) (box / scale);
    p->logo = (unsigned char *) malloc((size_t) scaled * scaled * 4);
    if (p->logo == NULL) {
        return 1;
    }
    scale_logo(g->style->logo, scaled, scaled, p->logo, &p->logo_width,
            &p->logo_height);
    p->logo_scale = (int) scale;
    const long long first = g->image_margin + (g->logo_first + 1) * size;
    p->logo_x = first + (box - (long long) p->logo_width * scale) / 2;
    p->logo_y = first + (box - (long long) p->logo_height * scale) / 2;
    return 0;
}

/*
 * Everything the painting of a styled symbol needs: the colour type
 * (grey+alpha when the background, the colour of every kind drawn and
 * every visible pixel of the logo are grey), the inks, the finder
 * patterns (found from the kinds: a 7 × 7 square whose centre is an
 * eye, at the three corners of QR Code, the top left of Micro QR Code),
 * the tiles, the logo composited. 0, or 1 when memory ran out.
 */
static int
set_painting(const PngJob *job, Painting *p)
{
    const Symbol *symbol = job->symbol;
    const Geometry *g = job->geometry;
    const EncoderSettings *s = job->settings;
    const Style *style = g->style;
    const int width = symbol->width;
    const int size = g->module_size;

    static const int corner_x[3] = {0, 1, 0}, corner_y[3] = {0, 0, 1};
    for (int c = 0; c < 3; c++) {
        const int fx = corner_x[c] * (width - 7), fy = corner_y[c] * (width - 7);
        if (width >= 7 && job->kinds[(size_t) (fy + 3) * width + fx + 3]
                == KIND_EYE) {
            p->finder_x[p->finders] = fx;
            p->finder_y[p->finders] = fy;
            p->finders++;
        }
    }

    if (g->logo_side > 0 && scale_into_box(job, p) != 0) {
        return 1;
    }
    int grey = is_grey(&s->background);
    int used[KIND_COUNT] = {};
    used[KIND_FINDER] = used[KIND_EYE] = p->finders > 0;
    for (size_t i = 0; i < (size_t) width * width; i++) {
        if ((symbol->data[i] & 1) && job->kinds[i] != KIND_LOGO) {
            used[job->kinds[i]] = 1;
        }
    }
    for (int k = 0; k < KIND_COUNT; k++) {
        if (used[k]) {
            const Colour c = kind_colour(style, s, k);
            grey &= is_grey(&c);
        }
    }
    const size_t logo_pixels = (size_t) p->logo_width * p->logo_height;
    for (size_t i = 0; i < logo_pixels && grey; i++) {
        const unsigned char *px = p->logo + 4 * i;
        grey = px[3] == 0 || (px[0] == px[1] && px[1] == px[2]);
    }
    p->channels = grey ? 2 : 4;
    const int ch = p->channels;

    /* The inks of the kinds drawn, and the background's (KIND_LOGO). */
    used[KIND_LOGO] = 1;
    for (int k = 0; k < KIND_COUNT; k++) {
        if (!used[k]) {
            continue;
        }
        const Colour c = kind_colour(style, s, k);
        for (unsigned cover = 0; cover < 256; cover++) {
            composite(&c, cover, &s->background, p->ink[k][cover]);
            if (ch == 2) {
                p->ink[k][cover][1] = p->ink[k][cover][3];
            }
        }
    }
    for (size_t i = 0; i < logo_pixels; i++) {
        const unsigned char *px = p->logo + 4 * i;
        const Colour c = {px[0], px[1], px[2], px[3]};
        unsigned char rgba[4];
        composite(&c, 255, &s->background, rgba);
        /* In place: pixel i's channels end at or before 4 i + 4. */
        put_pixel(p->logo + (size_t) ch * i, rgba, ch);
    }

    const size_t row_bytes = (size_t) job->side * ch;
    p->background_row = (unsigned char *) malloc(row_bytes);
    p->row = (unsigned char *) malloc(row_bytes);
    p->ops = (CellOp *) malloc(sizeof *p->ops * (size_t) width);
    p->sums = (int *) malloc(sizeof *p->sums * ((size_t) 7 * size + 1));
    p->steps = (int *) malloc(sizeof *p->steps * ((size_t) 7 * size + 1));
    if (p->background_row == NULL || p->row == NULL || p->ops == NULL
            || p->sums == NULL || p->steps == NULL) {
        return 1;
    }
    for (int x = 0; x < job->side; x++) {
        memcpy(p->background_row + (size_t) x * ch, p->ink[KIND_LOGO][0], ch);
    }

    set_shapes(p, style, size);
    const size_t area = (size_t) size * size;
    p->cached = ((size_t) p->tiles + 49) * area <= TILE_CACHE_MOST;
    /* Cached: every row of each tile; else one row of each. */
    p->cell_tiles = (unsigned char *) malloc((size_t) p->tiles
            * (p->cached ? area : (size_t) size));
    p->finder_tile = (unsigned char *) malloc(p->cached ? 49 * area
            : (size_t) 7 * size);
    if (p->cell_tiles == NULL || p->finder_tile == NULL) {
        return 1;
    }
    if (p->cached) {
        static const int one[1] = {1};
        for (int t = 0; t < p->tiles; t++) {
            for (int py = 0; py < size; py++) {
                make_tile_row(&p->cell[t], one, 1, py, size, p->sums, p->steps,
                        p->cell_tiles + (size_t) t * area + (size_t) py * size);
            }
        }
        for (int py = 0; py < 7 * size; py++) {
            make_tile_row(p->finder, finder_signs, 3, py, 7 * size, p->sums,
                    p->steps, p->finder_tile + (size_t) py * 7 * size);
        }
    }
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * emit_png --
 *
 *	Writes symbol as a PNG image to out. An image that libpng cannot
 *	write (a side above its limit of 1000000 pixels, a resolution beyond
 *	the chunk's 32 bits) fails before the target is opened.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_png(const Symbol *symbol, const Geometry *g, const EncoderSettings *s,
        int, Output *out)
{
    PngJob job;
    job.symbol = symbol;
    job.geometry = g;
    job.settings = s;
    job.out = out;
    job.library_room = out->library_room < LIBPNG_ROOM ? out->library_room
            : LIBPNG_ROOM;
    job.library = job.library_room > 0 ? out->library : NULL;
    if (job.library != NULL) {
        job.library[0] = '\0';
    }
    job.no_memory = 0;
    job.kinds = NULL;
    job.palette = NULL;
    job.paint = NULL;
    Fault fault = check_image_side(g, PNG_USER_WIDTH_MAX);
    if (failed(fault)) {
        return fault;
    }
    job.side = (int) g->image_side;
    double ppm = 100.0 / 2.54;
    ppm = ppm * s->dpi;
    if (ppm >= 4294967296.0) {
        return resolution_fault(s->dpi);
    }
    job.ppm = (png_uint_32) ppm;

    Palette palette;
    unsigned char *own_kinds = NULL;
    int depth = 1;
    if (g->style != NULL) {
        job.kinds = g->kinds;
        if (job.kinds == NULL) {
            /* Every caller hands the kinds with a style; made here else. */
            own_kinds = (unsigned char *) malloc((size_t) symbol->width
                    * symbol->width);
            if (own_kinds == NULL) {
                return fault_of(Failure::no_memory);
            }
            module_kinds(symbol, s->micro, g->style, own_kinds);
            job.kinds = own_kinds;
        }
        if (g->style->shape == Shape::square
                && g->style->finder == FinderShape::square
                && g->logo_side == 0) {
            set_palette(&job, &palette);
            job.palette = &palette;
            depth = palette.depth;
        } else {
            job.paint = (Painting *) calloc(1, sizeof *job.paint);
            if (job.paint == NULL || set_painting(&job, job.paint) != 0) {
                if (job.paint != NULL) {
                    release_painting(job.paint);
                }
                free(own_kinds);
                return fault_of(Failure::no_memory);
            }
        }
    }

    job.row_bytes = ((size_t) job.side * depth + 7) / 8;
    job.row = (png_bytep) malloc(job.row_bytes);
    if (job.row == NULL) {
        if (job.paint != NULL) {
            release_painting(job.paint);
        }
        free(own_kinds);
        return fault_of(Failure::no_memory);
    }
    fault = open_output(out);
    if (!failed(fault)) {
        fault = write_image(&job);
        if (failed(fault)) {
            abandon_output(out);
        } else {
            fault = close_output(out);
        }
    }
    free(job.row);
    if (job.paint != NULL) {
        release_painting(job.paint);
    }
    free(own_kinds);
    return fault;
}
