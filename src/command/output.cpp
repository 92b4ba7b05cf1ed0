/*
 * output.cpp --
 *
 *	The output target that every writer writes to (a file, the C
 *	library's standard output, or memory), and the small helpers the
 *	writers share to lay out numbers and sides.
 *
 *	A file's name comes in the system's form: its bytes on Linux, a
 *	UTF-16 string on Windows, whose file functions take the name in
 *	that form only (_wfopen and the like; fopen reads the name in the
 *	ANSI code page, which lacks most characters).
 */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <wchar.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>

#include "output.h"

void
output_init_file(Output *out, const char *name, const char *native)
{
    memset(out, 0, sizeof *out);
    out->name = name;
    out->native = native;
    out->to_stdout = strcmp(name, "-") == 0;
}

void
output_init_memory(Output *out)
{
    memset(out, 0, sizeof *out);
    out->name = "";
    out->memory = 1;
}

#ifdef _WIN32
/*
 * The UTF-16 name that a native pointer holds on Windows.
 */
static const wchar_t *
wide(const char *native)
{
    return (const wchar_t *) (const void *) native;
}

/*
 * errno for what Windows refused: EISDIR for a folder that err (EACCES,
 * as Windows reports any use of a folder as a file) was about, so that the
 * message names the reason as on Linux; else err.
 */
static int
folder_errno(const char *native, int err)
{
    DWORD attributes = GetFileAttributesW(wide(native));
    if (err == EACCES && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EISDIR;
    }
    return err;
}

/*
 * errno for the Windows error of a failed file call.
 */
static int
errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EINVAL;
    }
}

/*
 * Puts standard output back into the mode it had before open_output made
 * it binary; errno is left as it was.
 */
static void
restore_stdout(Output *out)
{
    if (out->stdout_mode > 0) {
        int err = errno;
        _setmode(_fileno(stdout), out->stdout_mode);
        errno = err;
    }
    out->stdout_mode = 0;
}
#endif

/*
 * The failure to open or finish the target named name, with errno.
 */
static Fault
target_fault(Failure kind, const char *name)
{
    Fault fault = fault_of(kind, errno);
    fault.text[0] = name;
    return fault;
}

Fault
open_output(Output *out)
{
    if (out->memory) {
        return fault_of(Failure::none);
    }
    if (out->to_stdout) {
        /* Only this rendering's errors count when it is finished. */
        clearerr(stdout);
#ifdef _WIN32
        /* In text mode every LF of a PNG or a text would become CR LF. */
        fflush(stdout);
        out->stdout_mode = _setmode(_fileno(stdout), _O_BINARY);
#endif
        out->stream = stdout;
        return fault_of(Failure::none);
    }
    if (out->native == NULL) {
        /* A name with no form on this system (it held U+0000). */
        errno = EINVAL;
        return target_fault(Failure::create_file, out->name);
    }
#ifdef _WIN32
    /*
     * O_NOFOLLOW has no counterpart there, and needs none: with O_EXCL the
     * open fails on any name that exists, a link's included.
     */
    if (out->exclusive) {
        int fd = _wopen(wide(out->native),
                _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                _S_IREAD | _S_IWRITE);
        out->stream = fd < 0 ? NULL : _fdopen(fd, "wb");
        if (fd >= 0 && out->stream == NULL) {
            int err = errno;
            _close(fd);
            _wunlink(wide(out->native));
            errno = err;
        }
    } else {
        out->stream = _wfopen(wide(out->native), L"wb");
    }
    if (out->stream == NULL) {
        errno = folder_errno(out->native, errno);
    }
#else
    if (out->exclusive) {
        int fd = open(out->native, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                0666);
        out->stream = fd < 0 ? NULL : fdopen(fd, "wb");
        if (fd >= 0 && out->stream == NULL) {
            int err = errno;
            close(fd);
            unlink(out->native);
            errno = err;
        }
    } else {
        out->stream = fopen(out->native, "wb");
    }
#endif
    if (out->stream == NULL) {
        return target_fault(Failure::create_file, out->name);
    }
    return fault_of(Failure::none);
}

char *
temporary_name(const char *native)
{
    /* Unique in the process by the counter, among processes by the pid. */
    static std::atomic<unsigned long> counter(0);
    char suffix[64];
#ifdef _WIN32
    long pid = (long) GetCurrentProcessId();
#else
    long pid = (long) getpid();
#endif
    snprintf(suffix, sizeof suffix, ".%ld-%lu.tmp", pid, counter.fetch_add(1) + 1);
#ifdef _WIN32
    /* The suffix is ASCII: each byte is its UTF-16 unit. */
    const wchar_t *base = wide(native);
    size_t base_length = wcslen(base);
    size_t suffix_length = strlen(suffix);
    wchar_t *joined = (wchar_t *) malloc((base_length + suffix_length + 1)
            * sizeof(wchar_t));
    if (joined != NULL) {
        memcpy(joined, base, base_length * sizeof(wchar_t));
        for (size_t i = 0; i <= suffix_length; i++) {
            joined[base_length + i] = (wchar_t) (unsigned char) suffix[i];
        }
    }
    return (char *) joined;
#else
    size_t length = strlen(native);
    char *name = (char *) malloc(length + strlen(suffix) + 1);
    if (name != NULL) {
        memcpy(name, native, length);
        strcpy(name + length, suffix);
    }
    return name;
#endif
}

int
replace_file(const char *from, const char *to)
{
#ifdef _WIN32
    /* rename refuses a name that exists there. */
    if (MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING)) {
        return 0;
    }
    errno = folder_errno(to, errno_of(GetLastError()));
    return -1;
#else
    return rename(from, to);
#endif
}

void
remove_file(const char *path)
{
#ifdef _WIN32
    _wunlink(wide(path));
#else
    unlink(path);
#endif
}

char *
output_room(Output *out, size_t n)
{
    if (out->capacity - out->length < n) {
        /* Doubling, but never past what a size can count. */
        size_t wanted = out->length + n;
        size_t capacity = out->capacity < 4096 ? 4096 : out->capacity;
        while (capacity < wanted && capacity <= SIZE_MAX / 2) {
            capacity *= 2;
        }
        if (capacity < wanted) {
            capacity = wanted;
        }
        char *data = wanted < n ? NULL
                : (char *) realloc(out->data, capacity);
        if (data == NULL) {
            out->out_of_memory = 1;
            return NULL;
        }
        out->data = data;
        out->capacity = capacity;
    }
    return out->data + out->length;
}

int
output_append(Output *out, const void *bytes, size_t n)
{
    char *room = output_room(out, n);
    if (room == NULL) {
        return 1;
    }
    memcpy(room, bytes, n);
    out->length += n;
    return 0;
}

/*
 * Writes what data holds to the stream and empties it. 0, or 1 when the
 * write came up short.
 */
static int
write_pending(Output *out)
{
    if (out->length == 0) {
        return 0;
    }
    size_t written = fwrite(out->data, 1, out->length, out->stream);
    int failed = written != out->length;
    out->length = 0;
    return failed;
}

int
output_stream(Output *out, const void *bytes, size_t n)
{
    if (out->memory) {
        return output_append(out, bytes, n);
    }
    if (write_pending(out) != 0) {
        return 1;
    }
    return fwrite(bytes, 1, n, out->stream) != n;
}

/*
 * Frees the buffer of a file target once it has been written.
 */
static void
drop_data(Output *out)
{
    free(out->data);
    out->data = NULL;
    out->length = 0;
    out->capacity = 0;
}

Fault
close_output(Output *out)
{
    if (out->memory) {
        return fault_of(Failure::none);
    }
    int failed = 0;
    int err = 0;

    if (write_pending(out) != 0 || fflush(out->stream) != 0
            || ferror(out->stream)) {
        failed = 1;
        err = errno;
    }
    if (out->stream == stdout) {
        clearerr(stdout);
#ifdef _WIN32
        restore_stdout(out);
#endif
    } else if (fclose(out->stream) != 0 && !failed) {
        failed = 1;
        err = errno;
    }
    out->stream = NULL;
    drop_data(out);
    if (failed) {
        errno = err;
        return target_fault(Failure::write_file,
                out->to_stdout ? "-" : out->name);
    }
    return fault_of(Failure::none);
}

void
abandon_output(Output *out)
{
    if (out->stream == stdout) {
        fflush(stdout);
        clearerr(stdout);
#ifdef _WIN32
        restore_stdout(out);
#endif
    } else if (out->stream != NULL) {
        fclose(out->stream);
    }
    out->stream = NULL;
    drop_data(out);
}

Fault
output_drain(Output *out)
{
    if (out->memory) {
        return fault_of(Failure::none);
    }
    if (write_pending(out) != 0) {
        Fault fault = target_fault(Failure::write_file,
                out->to_stdout ? "-" : out->name);
        abandon_output(out);
        return fault;
    }
    return fault_of(Failure::none);
}

void
release_output(Output *out)
{
    drop_data(out);
}

Fault
output_out_of_memory(Output *out)
{
    abandon_output(out);
    return fault_of(Failure::no_memory);
}

char *
put_decimal(char *p, long long n)
{
    /* The writers' numbers are mostly coordinates below 1000. */
    if (n < 10) {
        *p = (char) ('0' + n);
        return p + 1;
    }
    if (n < 100) {
        p[0] = (char) ('0' + n / 10);
        p[1] = (char) ('0' + n % 10);
        return p + 2;
    }
    if (n < 1000) {
        p[0] = (char) ('0' + n / 100);
        p[1] = (char) ('0' + n / 10 % 10);
        p[2] = (char) ('0' + n % 10);
        return p + 3;
    }
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char) ('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) {
        *p++ = digits[--count];
    }
    return p;
}

/*
 *----------------------------------------------------------------------
 *
 * put_fixed --
 *
 *	Formats value with decimals digits after a full stop, rounded as
 *	printf rounds. printf writes the decimal point of LC_NUMERIC, which
 *	another extension or the program embedding Tcl may have set to a
 *	comma; the digits around it are the same in every locale, so they
 *	are kept and the separator is replaced.
 *
 * Results:
 *	The end of what was written at p.
 *
 *----------------------------------------------------------------------
 */

char *
put_fixed(char *p, double value, int decimals)
{
    char text[64];
    int length = snprintf(text, sizeof text, "%.*f", decimals, value);
    if (length < 0 || length >= (int) sizeof text) {
        length = 0;
    }
    const char *c = text;
    const char *end = text + length;
    while (c < end && *c >= '0' && *c <= '9') {
        *p++ = *c++;
    }
    if (decimals > 0) {
        *p++ = '.';
        while (c < end && (*c < '0' || *c > '9')) {
            c++;
        }
        while (c < end) {
            *p++ = *c++;
        }
    }
    return p;
}

DarkCount
count_dark(const Symbol *symbol)
{
    DarkCount count = {0, 0};
    for (int y = 0; y < symbol->width; y++) {
        uint64_t before = 0;        /* the module before the word's first */
        for (int k = 0; 64 * k < symbol->width; k++) {
            uint64_t w = row_word(symbol, y, k);
            count.modules += (size_t) __builtin_popcountll(w);
            count.runs += (size_t) __builtin_popcountll(w & ~((w << 1) | before));
            before = w >> 63;
        }
    }
    return count;
}

uint64_t
row_word(const Symbol *symbol, int y, int k)
{
    const int first = 64 * k;
    const int count = symbol->width - first < 64 ? symbol->width - first : 64;
    const unsigned char *module = symbol->data + (size_t) y * symbol->width
            + first;
    uint64_t word = 0;
    int i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /*
     * Eight modules at a time: the multiplication moves bit 0 of byte j
     * to bit 56 + j, and no two of its partial products meet on one bit,
     * so nothing carries.
     */
    for (; i + 8 <= count; i += 8) {
        uint64_t bytes;
        memcpy(&bytes, module + i, 8);
        word |= (((bytes & 0x0101010101010101u) * 0x0102040810204080u) >> 56)
                << i;
    }
#endif
    for (; i < count; i++) {
        word |= (uint64_t) (module[i] & 1) << i;
    }
    return word;
}

/*
 * Sets pixels from to to - 1 of a row of bits, the first pixel in bit 7.
 */
static void
set_pixels(unsigned char *row, long long from, long long to)
{
    const long long first = from >> 3, last = (to - 1) >> 3;
    const unsigned char head = (unsigned char) (0xFF >> (from & 7));
    const unsigned char tail = (unsigned char) (0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    /* Mostly a byte or two at a module size of a few pixels. */
    for (long long i = first + 1; i < last; i++) {
        row[i] = 0xFF;
    }
    row[last] |= tail;
}

void
pixel_row(const Symbol *symbol, const EncoderSettings *s, int y,
        unsigned char *row)
{
    const int width = symbol->width;
    const long long side = ((long long) width + 2LL * s->quiet_zone) * s->size;
    memset(row, 0, (size_t) ((side + 7) / 8));
    if (y < 0 || y >= width) {
        return;
    }
    /*
     * Edges alternate between the start of a dark run and the module
     * after its end, as in the SVG writer's path; each run sets its
     * pixels at once.
     */
    const long long at = (long long) s->quiet_zone * s->size;
    uint64_t before = 0;
    long long run_start = 0;
    int in_run = 0;
    for (int k = 0; 64 * k <= width; k++) {
        uint64_t w = 64 * k < width ? row_word(symbol, y, k) : 0;
        for (uint64_t edges = w ^ ((w << 1) | before); edges != 0;
                edges &= edges - 1) {
            const long long x = 64 * k + __builtin_ctzll(edges);
            in_run = !in_run;
            if (in_run) {
                run_start = x;
            } else {
                set_pixels(row, at + run_start * s->size, at + x * s->size);
            }
        }
        before = w >> 63;
    }
}

Fault
image_side(const Symbol *symbol, const EncoderSettings *s, long long limit,
        int *side)
{
    long long pixels = ((long long) symbol->width + 2LL * s->quiet_zone)
            * s->size;
    if (pixels > limit) {
        Fault fault = fault_of(Failure::image_size);
        fault.number[0] = pixels;
        fault.number[1] = limit;
        return fault;
    }
    *side = (int) pixels;
    return fault_of(Failure::none);
}

Fault
open_image(const Symbol *symbol, const EncoderSettings *s, long long limit,
        int *side, Output *out)
{
    Fault fault = image_side(symbol, s, limit, side);
    if (failed(fault)) {
        return fault;
    }
    return open_output(out);
}

Fault
open_bitmap(const Symbol *symbol, const EncoderSettings *s, Bitmap *bitmap,
        Output *out)
{
    Fault fault = image_side(symbol, s, INT_MAX, &bitmap->side);
    if (failed(fault)) {
        return fault;
    }
    bitmap->row_bytes = ((size_t) bitmap->side + 7) / 8;
    bitmap->row = (unsigned char *) malloc(bitmap->row_bytes);
    if (bitmap->row == NULL) {
        return fault_of(Failure::no_memory);
    }
    fault = open_output(out);
    if (failed(fault)) {
        free(bitmap->row);
        bitmap->row = NULL;
    }
    return fault;
}
