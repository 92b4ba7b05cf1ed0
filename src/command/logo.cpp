/*
 * logo.cpp --
 *
 *	The logo of a branded symbol (see style.h): its PNG bytes decoded
 *	with libpng from memory into 8-bit RGBA with straight alpha, and the
 *	image scaled to the box it is drawn in by area averaging in integer
 *	arithmetic, so that every build gives the same pixels.
 */

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "print.h"
#include "style.h"

/*
 * The most that libpng may allocate for one ancillary chunk (a colour
 * profile, a compressed text): far more than a logo's chunks need, far
 * less than a hostile chunk would ask for.
 */
constexpr png_alloc_size_t LOGO_CHUNK_MAX = 4u << 20;

/*
 * What read_logo needs, plain data only, since libpng's error exit
 * longjmps through it: everything that changes after setjmp lives here,
 * behind a pointer that does not change, so no local needs volatile.
 */
struct LogoRead {
    const unsigned char *data;  /* the PNG bytes */
    size_t length;
    size_t at;                  /* the next byte libpng reads */
    char *reason;               /* libpng's message on an error */
    size_t room;
    unsigned char *rgba;        /* the pixels, malloc'd */
    png_bytep *rows;            /* a pointer into rgba per row, malloc'd */
    int no_memory;              /* an allocation of libpng, zlib or ours
                                 * failed */
    char warning[128];          /* libpng's first warning, or empty */
};

/*
 * Copies a message into the reason (cut to its room, NUL-ended).
 */
static void
keep_reason(LogoRead *read, const char *message)
{
    if (read->room > 0) {
        snprintf(read->reason, read->room, "%s",
                message != NULL ? message : "undefined libpng error");
    }
}

/*
 * libpng's error handler: keeps the message as the reason and takes the
 * error exit; it must not return. libpng refuses a header with the bare
 * "Invalid IHDR data", having said what is wrong with it in a warning
 * just before ("Image width is zero in IHDR"); as the header is the
 * first chunk, that is the first warning, and the reason gets it too.
 */
static void
on_error(png_structp png, png_const_charp message)
{
    LogoRead *read = (LogoRead *) png_get_error_ptr(png);
    if (message != NULL && strcmp(message, "Invalid IHDR data") == 0
            && read->warning[0] != '\0' && read->room > 0) {
        snprintf(read->reason, read->room, "%s: %s", message, read->warning);
    } else {
        keep_reason(read, message);
    }
    png_longjmp(png, 1);
}

/*
 * libpng's warnings (an ancillary chunk with a bad CRC, dropped; an
 * unknown chunk) leave the image usable: a logo that decodes is drawn,
 * and nothing is written to standard error. The first is kept for the
 * reason of a refused header.
 */
static void
on_warning(png_structp png, png_const_charp message)
{
    LogoRead *read = (LogoRead *) png_get_error_ptr(png);
    if (read->warning[0] == '\0' && message != NULL) {
        snprintf(read->warning, sizeof read->warning, "%s", message);
    }
}

/*
 * The most that libpng may take in one block. Its largest honest blocks
 * are a chunk of LOGO_CHUNK_MAX, a row of 4096 pixels of 16-bit RGBA and
 * zlib's window; libpng 1.6.39 sizes the buffer of an sPLT chunk from the
 * chunk's length alone, whatever the chunk limit says, so that a header
 * of a few bytes could ask for 2 GB.
 */
constexpr png_alloc_size_t LOGO_BLOCK_MAX = 2 * LOGO_CHUNK_MAX;

/*
 * libpng's allocator, through which zlib's blocks go too: the C
 * library's, noting a failure, so that memory that ran out is told as
 * NOMEM and not as a bad logo. A block above LOGO_BLOCK_MAX is refused
 * as libpng refuses a chunk too large: libpng errors out of the image.
 */
static png_voidp
allocate(png_structp png, png_alloc_size_t size)
{
    if (size > LOGO_BLOCK_MAX) {
        return NULL;
    }
    void *block = malloc(size);
    if (block == NULL) {
        ((LogoRead *) png_get_mem_ptr(png))->no_memory = 1;
    }
    return block;
}

static void
release(png_structp, png_voidp block)
{
    free(block);
}

/*
 * libpng's read callback: the next bytes of the PNG in memory. Data that
 * ends before libpng has read what it needs is an error.
 */
static void
read_data(png_structp png, png_bytep data, size_t length)
{
    LogoRead *read = (LogoRead *) png_get_io_ptr(png);
    if (length > read->length - read->at) {
        png_error(png, "the PNG data ends early");
    }
    memcpy(data, read->data + read->at, length);
    read->at += length;
}

/*
 * The width and height of a PNG's header, read from the bytes themselves
 * so that a huge image is refused with its own numbers before libpng is
 * asked anything: 0 when the first chunk is not a header of 13 bytes
 * (libpng then says what is wrong).
 */
static int
header_size(const unsigned char *png, size_t length, long long *width,
        long long *height)
{
    static const unsigned char ihdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (length < 24 || memcmp(png + 8, ihdr, sizeof ihdr) != 0) {
        return 0;
    }
    *width = png_get_uint_32(png + 16);
    *height = png_get_uint_32(png + 20);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * read_logo --
 *
 *	Decodes the PNG of read into read->rgba, width × height 8-bit RGBA
 *	pixels. Arms libpng's error exit: this frame holds only plain data,
 *	and png and info do not change after setjmp, so longjmp is safe;
 *	the pixels and row pointers live in *read.
 *
 *	The transformations take every colour type and depth to RGBA 8:
 *	a palette to RGB, grey under 8 bits to 8, tRNS to an alpha channel,
 *	16 bits to 8 by png_set_scale_16 (v × 255 / 65535 rounded, not the
 *	high byte alone), grey to RGB, and an opaque alpha where the image
 *	has none. No gamma is applied: the samples are drawn as stored.
 *
 * Results:
 *	An empty Fault, or the failure (NOMEM, or LOGO with libpng's reason
 *	in read->reason); on a failure read->rgba is freed and NULL.
 *
 *----------------------------------------------------------------------
 */

static Fault
read_logo(LogoRead *read, int *width, int *height)
{
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, read,
            on_error, on_warning, read, allocate, release);
    if (png == NULL) {
        return fault_of(Failure::no_memory);
    }
    png_infop info = png_create_info_struct(png);
    if (info == NULL) {
        png_destroy_read_struct(&png, NULL, NULL);
        return fault_of(Failure::no_memory);
    }
    if (setjmp(*png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        png_destroy_read_struct(&png, &info, NULL);
        free(read->rows);
        free(read->rgba);
        read->rows = NULL;
        read->rgba = NULL;
        if (read->no_memory) {
            return fault_of(Failure::no_memory);
        }
        return fault_with<Failure::logo_bad>((const char *) read->reason);
    }

    /* libpng itself refuses a larger image, whatever reads the header. */
    png_set_user_limits(png, LOGO_SIDE_MAX, LOGO_SIDE_MAX);
    png_set_chunk_malloc_max(png, LOGO_CHUNK_MAX);
    png_set_read_fn(png, read, read_data);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    int has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (has_trns) {
        png_set_tRNS_to_alpha(png);
    }
    if (depth == 16) {
        png_set_scale_16(png);
    }
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) {
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t) w * 4) {
        png_error(png, "the image does not expand to 8-bit RGBA");
    }

    read->rgba = (unsigned char *) malloc((size_t) w * h * 4);
    read->rows = (png_bytep *) malloc(h * sizeof(png_bytep));
    if (read->rgba == NULL || read->rows == NULL) {
        read->no_memory = 1;
        png_error(png, "out of memory");
    }
    for (png_uint_32 y = 0; y < h; y++) {
        read->rows[y] = read->rgba + (size_t) y * w * 4;
    }
    png_read_image(png, read->rows);
    /* Up to IEND: the chunks after the image are checked too. */
    png_read_end(png, NULL);

    png_destroy_read_struct(&png, &info, NULL);
    free(read->rows);
    read->rows = NULL;
    *width = (int) w;
    *height = (int) h;
    return Fault{};
}

/*
 * The bytes in base64 into logo->base64: the SVG writer embeds them in
 * every document it draws with the logo, and a logo that the command
 * layer's cache keeps is encoded once. 0, or 1 when memory ran out.
 */
static int
encode_base64(const unsigned char *bytes, size_t n, Logo *logo)
{
    const size_t length = (n + 2) / 3 * 4;
    logo->base64 = (char *) malloc(length > 0 ? length : 1);
    if (logo->base64 == NULL) {
        return 1;
    }
    logo->base64_length = length;
    put_base64(logo->base64, bytes, n);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * decode_logo --
 *
 *	Decodes a logo's PNG bytes into *logo (see style.h). Bytes that do
 *	not start with PNG's signature are not asked of libpng; a header
 *	that declares more than LOGO_SIDE_MAX pixels a side is refused from
 *	the bytes, before libpng is set up or any pixel memory is taken.
 *
 * Results:
 *	An empty Fault, or the refusal: logo_large, logo_bad with the
 *	reason in reason (room bytes), or no_memory. logo->png and
 *	png_length keep the bytes given, whatever the result.
 *
 *----------------------------------------------------------------------
 */

Fault
decode_logo(const unsigned char *png, size_t length, Logo *logo,
        char *reason, size_t room)
{
    memset(logo, 0, sizeof *logo);
    logo->png = png;
    logo->png_length = length;
    if (room > 0) {
        reason[0] = '\0';
    }

    if (length < 8 || png_sig_cmp(png, 0, 8) != 0) {
        if (room > 0) {
            snprintf(reason, room, "not a PNG image");
        }
        return fault_with<Failure::logo_bad>((const char *) reason);
    }
    long long width, height;
    if (header_size(png, length, &width, &height)
            && (width > LOGO_SIDE_MAX || height > LOGO_SIDE_MAX)) {
        return fault_with<Failure::logo_large>(width, height,
                (long long) LOGO_SIDE_MAX);
    }

    LogoRead read = {};
    read.data = png;
    read.length = length;
    read.at = 8;
    read.reason = reason;
    read.room = room;
    Fault fault = read_logo(&read, &logo->width, &logo->height);
    if (failed(fault)) {
        logo->width = 0;
        logo->height = 0;
        return fault;
    }
    logo->rgba = read.rgba;
    if (encode_base64(png, length, logo) != 0) {
        release_logo(logo);
        return fault_of(Failure::no_memory);
    }
    return fault;
}

void
release_logo(Logo *logo)
{
    free(logo->rgba);
    free(logo->base64);
    logo->rgba = NULL;
    logo->base64 = NULL;
    logo->base64_length = 0;
}

/*
 * The first and last source pixel (along one axis of size n) that output
 * pixel i of m covers, in units of 1/m of a source pixel: output pixel i
 * spans [i·n, (i+1)·n), source pixel x spans [x·m, (x+1)·m).
 */
static void
span(long long i, long long n, long long m, long long *first, long long *last)
{
    *first = i * n / m;
    *last = ((i + 1) * n - 1) / m;
}

/*
 * The overlap of source pixel x with output pixel i, in the units of
 * span: at most m, summing to n over the pixels of the span.
 */
static long long
overlap(long long x, long long i, long long n, long long m)
{
    long long low = x * m > i * n ? x * m : i * n;
    long long high = (x + 1) * m < (i + 1) * n ? (x + 1) * m : (i + 1) * n;
    return high - low;
}

/*
 *----------------------------------------------------------------------
 *
 * scale_logo --
 *
 *	Scales the logo to fit a box of box_width × box_height pixels with
 *	its aspect kept, by area averaging in integer arithmetic only.
 *
 *	The size: the side that fills the box first is the box's, the other
 *	the logo's rounded down in proportion (W × H into a box whose aspect
 *	is narrower than the logo's: box_width × ⌊H·box_width/W⌋), at least
 *	one pixel.
 *
 *	Area averaging: output pixel (i, j) of w × h covers the source area
 *	[i·W/w, (i+1)·W/w) × [j·H/h, (j+1)·H/h). Measured in units of 1/w
 *	of a source pixel across and 1/h down, both ends are integers, so
 *	each source pixel it touches has an exact integer weight, the
 *	product of its overlaps across and down; the weights of one output
 *	pixel sum to W·H. Colour is weighted by alpha as well (premultiplied):
 *
 *	    A = Σ weight·a          alpha  = round(A / (W·H))
 *	    C = Σ weight·a·c        colour = round(C / A)
 *
 *	rounded half up, and an alpha that rounds to 0 gives 0, 0, 0, 0. So
 *	a transparent pixel lends no colour, and an opaque image is the
 *	plain area mean. The same sums serve upscaling (a source pixel
 *	weighs into every output pixel that lies on it: a 1 × 1 logo fills
 *	the box in its colour) and downscaling (4096 × 4096 into 1 × 1:
 *	C <= 255·255·4096·4096 < 2^40, well within the 64 bits of the
 *	sums). Each output pixel is computed from the source directly, so
 *	nothing is allocated, and every build gives the same bytes.
 *
 * Results:
 *	*width × *height pixels of 8-bit RGBA with straight alpha in out,
 *	rows of *width pixels from the top; 0 × 0 for an empty box or a
 *	logo without pixels.
 *
 *----------------------------------------------------------------------
 */

void
scale_logo(const Logo *logo, int box_width, int box_height,
        unsigned char *out, int *width, int *height)
{
    *width = 0;
    *height = 0;
    if (logo == NULL || logo->rgba == NULL || logo->width < 1
            || logo->height < 1 || box_width < 1 || box_height < 1) {
        return;
    }
    const long long W = logo->width, H = logo->height;
    long long w, h;
    if (W * box_height >= H * box_width) {
        w = box_width;
        h = H * box_width / W;
    } else {
        h = box_height;
        w = W * box_height / H;
    }
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;

    const long long area = W * H;
    const unsigned char *src = logo->rgba;
    unsigned char *to = out;
    for (long long j = 0; j < h; j++) {
        long long y0, y1;
        span(j, H, h, &y0, &y1);
        for (long long i = 0; i < w; i++) {
            long long x0, x1;
            span(i, W, w, &x0, &x1);
            uint64_t sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0;
            for (long long y = y0; y <= y1; y++) {
                const uint64_t down = (uint64_t) overlap(y, j, H, h);
                const unsigned char *p = src + (size_t) (y * W + x0) * 4;
                for (long long x = x0; x <= x1; x++, p += 4) {
                    const uint64_t weight = down
                            * (uint64_t) overlap(x, i, W, w) * p[3];
                    sum_a += weight;
                    sum_r += weight * p[0];
                    sum_g += weight * p[1];
                    sum_b += weight * p[2];
                }
            }
            const uint64_t alpha = (sum_a + (uint64_t) area / 2)
                    / (uint64_t) area;
            if (alpha == 0) {
                to[0] = to[1] = to[2] = to[3] = 0;
            } else {
                to[0] = (unsigned char) ((sum_r + sum_a / 2) / sum_a);
                to[1] = (unsigned char) ((sum_g + sum_a / 2) / sum_a);
                to[2] = (unsigned char) ((sum_b + sum_a / 2) / sum_a);
                to[3] = (unsigned char) alpha;
            }
            to += 4;
        }
    }
    *width = (int) w;
    *height = (int) h;
}
