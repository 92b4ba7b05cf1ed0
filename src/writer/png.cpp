/*
 * png.cpp --
 *
 *	The PNG writer: a two-colour palette image of one bit per pixel,
 *	palette index 0 the foreground and 1 the background (alpha of both in
 *	a tRNS chunk), each module size × size pixels, the physical
 *	resolution from dpi. Written row by row through one reused row
 *	buffer, and streamed to the target as libpng makes it: no
 *	whole-image buffer exists for a file.
 */

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "../command/output.h"

/*
 * What write_image needs; plain data only, since libpng's error exit
 * longjmps through write_image. libpng's own messages, which its default
 * handlers would print, are kept in the target's room for them (at most
 * LIBPNG_ROOM bytes of it, as they have always been cut), where a failed
 * write's fault points at them for the command layer.
 */
constexpr size_t LIBPNG_ROOM = 256;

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
    const EncoderSettings &s = *job->settings;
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
    png_set_write_fn(png, job, write_data, flush_data);
    png_set_IHDR(png, info, (png_uint_32) job->side, (png_uint_32) job->side,
            1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, job->ppm, job->ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);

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

    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fault_of(Failure::none);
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

    job.row_bytes = ((size_t) job.side + 7) / 8;
    job.row = (png_bytep) malloc(job.row_bytes);
    if (job.row == NULL) {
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
    return fault;
}
