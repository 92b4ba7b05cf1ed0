/*
 * driver.cpp --
 *
 *	Benchmark driver: measures what qrencode::encode costs against the
 *	floor, the least work that makes the same file (the same libqrencode
 *	call, then libpng writing the same image for PNG, or one write of the
 *	same bytes for every other type), both in this one process.
 *
 *	vornel-bench ?-library FILE? -dir DIR ?-rounds N? ?-seconds S?
 *	        ?-types png,svg,...? ?-tsv FILE? ratios|scaling|all
 *
 *	ratios   every file type at three text sizes, module size 3: the
 *	         median over rounds of (package time / floor time), the two
 *	         measured back to back in each round; then the sizes of the
 *	         svg and svgpath documents; then what -eci utf8 and -margin 2
 *	         cost: render with each against the same render without;
 *	         then the styled row: render -shape dot -finder rounded
 *	         -logo, png and svg, against the same libqrencode call and
 *	         libpng writing the same pixels into memory (svg: the same
 *	         document), made a Tcl value as render's result is, and the
 *	         same without the logo; the logo is left in DIR/logo.png for
 *	         the Python peer.
 *	scaling  symbols per second of N threads (1, 2, 4, 8, 16), 500-byte
 *	         text, PNG and SVG: each package thread runs an interpreter of
 *	         its own that loaded the package, each floor thread plain C.
 *	batch    items per second of one qrencode::batch call with -jobs N
 *	         (1, 2, 4, 8 and the cores the process may use), 500-byte
 *	         texts written to files, PNG and SVG, beside the floor's N
 *	         threads, with the calling thread's share of the batch's
 *	         CPU time and its CPU time per item (the batch's only
 *	         serial part); and one job without names against a loop of
 *	         qrencode::render calls.
 *
 *	Files go to DIR, which should be on a tmpfs, so that creating them
 *	does not hide what the writers cost; the texts are left there as
 *	text-N.txt for the other benchmark scripts. With -tsv the medians
 *	are also written as tab-separated lines. The library defaults to
 *	the one the build made. Exits 0, 1 when something failed, 3 when a
 *	target was missed (the tables say which).
 */

#include <errno.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <png.h>
#include <qrencode.h>
#include <tcl.h>

/* Tcl 8.6 counts an object's bytes in an int, Tcl 9 in a Tcl_Size. */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

static const char *const file_types[] = {
    "png", "svg", "svgpath", "eps", "ansi", "ansi256", "ascii", "asciii",
    "utf8", "ansiutf8", "pdf", "xbm", "pbm"
};
static const int text_bytes[] = {37, 500, 2900};
static const int text_count = sizeof text_bytes / sizeof text_bytes[0];
static const int thread_counts[] = {1, 2, 4, 8, 16};
static const int thread_count_count =
        sizeof thread_counts / sizeof thread_counts[0];

/*
 * The targets: an encode costs at most this much more than the floor, and
 * target_threads threads make at least this share of the floor's symbols.
 */
static const double target_ratio = 1.10;
static const int target_threads = 8;
static const double target_share = 0.85;

/*
 * The batch targets: batch_threads jobs make at least batch_share of the
 * floor's items, and one job costs at most batch_ratio of a render loop.
 */
static const int batch_threads = 8;
static const double batch_share = 0.90;
static const double batch_ratio = 1.10;

/* The package's initial settings: module size 3, quiet zone 4, 72 dpi. */
static const int module_size = 3;
static const int quiet_zone = 4;
static const png_uint_32 pixels_per_metre = 2834;

/* What the command line chose. */
struct Options {
    const char *library;
    std::string dir;
    int rounds;
    double seconds;             /* length of one scaling run */
    FILE *tsv;
    int missed;                 /* 1: a target was missed */
    std::string types;          /* ",png,svg," to measure only these */
};

/* 1 when the options leave type in. */
static int
type_chosen(const Options &o, const char *type)
{
    return o.types.empty()
            || o.types.find(std::string(",") + type + ",") != std::string::npos;
}

static double
now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

/* CPU seconds of the calling thread, or of the whole process. */
static double
cpu_seconds(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static double
median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* The 1, 5 and 15 minute load averages as the kernel shows them. */
static std::string
load_average(void)
{
    double load[3];
    FILE *f = fopen("/proc/loadavg", "r");
    int n = f != NULL ? fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2])
            : 0;
    if (f != NULL) {
        fclose(f);
    }
    if (n != 3) {
        return "?";
    }
    char text[64];
    snprintf(text, sizeof text, "%.1f/%.1f/%.1f", load[0], load[1], load[2]);
    return text;
}

/*
 * A text of n bytes of lower-case words and spaces: lower case has no
 * place in the alphanumeric mode, so libqrencode codes all of it as 8-bit
 * data and the version follows from the length alone (3, 15 and 40 at
 * level L for 37, 500 and 2900 bytes).
 */
static std::string
make_text(int n)
{
    static const char *const words[] = {
        "symbols", "of", "every", "size", "written", "through", "the",
        "package", "and", "its", "floor", "on", "a", "tmpfs", "folder",
        "each", "thread", "runs", "interpreter", "own"
    };
    const int word_count = sizeof words / sizeof words[0];
    std::string text;
    unsigned int state = 2463534242u;
    while ((int) text.size() < n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (!text.empty()) {
            text += ' ';
        }
        text += words[state % word_count];
    }
    text.resize((size_t) n);
    if (text.back() == ' ') {
        text.back() = 'x';
    }
    return text;
}

static int
read_file(const std::string &path, std::vector<unsigned char> *bytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == NULL) {
        return 1;
    }
    bytes->clear();
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    fclose(f);
    return 0;
}

static int
write_file(const char *path, const void *bytes, size_t length)
{
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        return 1;
    }
    int failed = fwrite(bytes, 1, length, f) != length;
    return fclose(f) != 0 || failed;
}

/* ------------------------------------------------------------------ */
/* The floor. */

/*
 * What one floor operation makes: the symbol of text, then either the
 * PNG image through libpng or the given bytes, to path. row has room for
 * one image row of the PNG.
 */
struct FloorJob {
    const char *text;
    int png;
    const unsigned char *bytes;
    size_t length;
    std::string path;
    std::vector<png_byte> row;
};

/*
 *----------------------------------------------------------------------
 *
 * floor_png --
 *
 *	Writes code as the package's PNG would look with its initial
 *	settings (two-colour palette, one bit per pixel, tRNS, pHYs) with
 *	libpng's stdio output: the least a PNG of this image costs.
 *
 * Results:
 *	0, or 1 when the file could not be made.
 *
 *----------------------------------------------------------------------
 */

static int
floor_png(const QRcode *code, FloorJob *job)
{
    const int side = (code->width + 2 * quiet_zone) * module_size;
    const size_t row_bytes = ((size_t) side + 7) / 8;
    job->row.resize(row_bytes);
    png_bytep row = job->row.data();

    FILE *f = fopen(job->path.c_str(), "wb");
    if (f == NULL) {
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL,
            NULL, NULL);
    png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return 1;
    }
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    png_byte alpha[2] = {255, 255};
    png_set_PLTE(png, info, palette, 2);
    png_set_tRNS(png, info, alpha, 2, NULL);
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32) side, (png_uint_32) side, 1,
            PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, pixels_per_metre, pixels_per_metre,
            PNG_RESOLUTION_METER);
    png_write_info(png, info);

    memset(row, 0xFF, row_bytes);
    for (int i = 0; i < quiet_zone * module_size; i++) {
        png_write_row(png, row);
    }
    for (int y = 0; y < code->width; y++) {
        const unsigned char *module = code->data + (size_t) y * code->width;
        memset(row, 0xFF, row_bytes);
        int pixel = quiet_zone * module_size;
        for (int x = 0; x < code->width; x++) {
            if (module[x] & 1) {
                for (int i = 0; i < module_size; i++, pixel++) {
                    row[pixel >> 3] &= (png_byte) ~(0x80 >> (pixel & 7));
                }
            } else {
                pixel += module_size;
            }
        }
        for (int i = 0; i < module_size; i++) {
            png_write_row(png, row);
        }
    }
    memset(row, 0xFF, row_bytes);
    for (int i = 0; i < quiet_zone * module_size; i++) {
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fclose(f) != 0;
}

/*
 * One floor operation: the library call the package makes with its
 * initial settings (any version, level L, 8-bit hint, case sensitive),
 * then the file. 0, or 1 on failure.
 */
static int
floor_once(FloorJob *job)
{
    QRcode *code = QRcode_encodeString(job->text, 0, QR_ECLEVEL_L, QR_MODE_8,
            1);
    if (code == NULL) {
        return 1;
    }
    int status = job->png ? floor_png(code, job)
            : write_file(job->path.c_str(), job->bytes, job->length);
    QRcode_free(code);
    return status;
}

/* ------------------------------------------------------------------ */
/* The package, through its Tcl commands. */

/*
 * Loads the package into interp. 0, or 1 after printing Tcl's message.
 */
static int
load_package(Tcl_Interp *interp, const char *library)
{
    Tcl_Obj *command = Tcl_NewListObj(0, NULL);
    Tcl_IncrRefCount(command);
    Tcl_ListObjAppendElement(NULL, command, Tcl_NewStringObj("load", -1));
    Tcl_ListObjAppendElement(NULL, command, Tcl_NewStringObj(library, -1));
    Tcl_ListObjAppendElement(NULL, command, Tcl_NewStringObj("Vornel", -1));
    int status = Tcl_EvalObjEx(interp, command, TCL_EVAL_DIRECT);
    Tcl_DecrRefCount(command);
    if (status != TCL_OK) {
        fprintf(stderr, "vornel-bench: load %s: %s\n", library,
                Tcl_GetStringResult(interp));
        return 1;
    }
    return 0;
}

static int
eval(Tcl_Interp *interp, const std::string &script)
{
    if (Tcl_EvalEx(interp, script.c_str(), -1, 0) != TCL_OK) {
        fprintf(stderr, "vornel-bench: %s: %s\n", script.c_str(),
                Tcl_GetStringResult(interp));
        return 1;
    }
    return 0;
}

/* The words of one "qrencode::encode text file" call, held once. */
struct EncodeCall {
    Tcl_Obj *objv[3];
};

static void
call_init(EncodeCall *call, const std::string &text, const std::string &path)
{
    call->objv[0] = Tcl_NewStringObj("qrencode::encode", -1);
    call->objv[1] = Tcl_NewStringObj(text.data(), (int) text.size());
    call->objv[2] = Tcl_NewStringObj(path.data(), (int) path.size());
    for (Tcl_Obj *obj : call->objv) {
        Tcl_IncrRefCount(obj);
    }
}

static void
call_free(EncodeCall *call)
{
    for (Tcl_Obj *obj : call->objv) {
        Tcl_DecrRefCount(obj);
    }
}

static int
call_encode(Tcl_Interp *interp, EncodeCall *call)
{
    return Tcl_EvalObjv(interp, 3, call->objv, 0) != TCL_OK;
}

/* Sets the process-wide file type and module size. */
static int
set_type(Tcl_Interp *interp, const char *type)
{
    return eval(interp, std::string("qrencode::setfiletype ") + type
            + "; qrencode::setsize " + std::to_string(module_size));
}

/* ------------------------------------------------------------------ */
/* Per-encode ratios. */

/* One cell of the ratio table. */
struct RatioCase {
    int text_index;
    const char *type;
    std::string package_path;
    std::vector<unsigned char> bytes;   /* what the package wrote */
    FloorJob floor;
    EncodeCall call;
    int batch;                          /* operations per timed batch */
    std::vector<double> package_times;  /* seconds per operation */
    std::vector<double> floor_times;
    std::vector<double> ratios;         /* per round */
};

/*
 *----------------------------------------------------------------------
 *
 * time_turns --
 *
 *	Runs count package operations and count floor operations (each a
 *	callable that returns 0 on success), one of each in turn (which
 *	goes first alternates), and times each, so that a change in the
 *	machine's load falls on both alike.
 *
 * Results:
 *	0 with the seconds per operation of each in *package_time and
 *	*floor_time, or 1 when an operation failed.
 *
 *----------------------------------------------------------------------
 */

template <typename Package, typename Floor>
static int
time_turns(int count, Package package, Floor floor, double *package_time,
        double *floor_time)
{
    double package_sum = 0, floor_sum = 0;
    for (int i = 0; i < count; i++) {
        const int package_first = i % 2 == 0;
        double t0 = now();
        if ((package_first ? package() : floor()) != 0) {
            return 1;
        }
        double t1 = now();
        if ((package_first ? floor() : package()) != 0) {
            return 1;
        }
        double t2 = now();
        package_sum += package_first ? t1 - t0 : t2 - t1;
        floor_sum += package_first ? t2 - t1 : t1 - t0;
    }
    *package_time = package_sum / count;
    *floor_time = floor_sum / count;
    return 0;
}

/* time_turns of a ratio case: its encode against its floor. */
static int
time_pairs(Tcl_Interp *interp, RatioCase *c, int count, double *package_time,
        double *floor_time)
{
    return time_turns(count,
            [interp, c] { return call_encode(interp, &c->call); },
            [c] { return floor_once(&c->floor); }, package_time, floor_time);
}

/*
 * The operations of a timed batch: about 20 ms of both, from the seconds
 * one of each took.
 */
static int
batch_size(double package_time, double floor_time)
{
    return std::max(2, std::min(20000,
            (int) (0.02 / (package_time + floor_time))));
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_case --
 *
 *	Encodes the case's text once through the package, keeps the bytes
 *	it wrote for the floor and sizes the batches to about 20 ms of
 *	package and floor operations. For
 *	PNG, checks that the floor makes the very same file.
 *
 * Results:
 *	0, or 1 after printing what went wrong.
 *
 *----------------------------------------------------------------------
 */

static int
prepare_case(Tcl_Interp *interp, RatioCase *c, const std::string &text,
        const std::string &dir)
{
    std::string stem = dir + "/" + std::to_string(text_bytes[c->text_index])
            + "." + c->type;
    c->package_path = stem + ".package";
    call_init(&c->call, text, c->package_path);
    if (set_type(interp, c->type) != 0 || call_encode(interp, &c->call) != 0
            || read_file(c->package_path, &c->bytes) != 0) {
        fprintf(stderr, "vornel-bench: %s: encode failed: %s\n",
                c->package_path.c_str(), Tcl_GetStringResult(interp));
        return 1;
    }
    c->floor.png = strcmp(c->type, "png") == 0;
    c->floor.bytes = c->bytes.data();
    c->floor.length = c->bytes.size();
    c->floor.path = stem + ".floor";
    if (floor_once(&c->floor) != 0) {
        fprintf(stderr, "vornel-bench: %s: floor failed\n",
                c->floor.path.c_str());
        return 1;
    }
    if (c->floor.png) {
        std::vector<unsigned char> floor_bytes;
        if (read_file(c->floor.path, &floor_bytes) != 0
                || floor_bytes != c->bytes) {
            fprintf(stderr, "vornel-bench: %s: the floor's PNG differs from"
                    " the package's\n", c->floor.path.c_str());
            return 1;
        }
    }
    double package_time, floor_time;
    if (time_pairs(interp, c, 2, &package_time, &floor_time) != 0) {
        return 1;
    }
    c->batch = batch_size(package_time, floor_time);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * run_ratios --
 *
 *	Measures every file type at every text size, rounds times: in each
 *	round every case runs one batch of package encodes and floor
 *	operations in turn. The ratio of a case is the median of its rounds'
 *	ratios. Prints the ratio table, the times behind it and the SVG
 *	sizes.
 *
 * Results:
 *	0, or 1 when an encode failed.
 *
 *----------------------------------------------------------------------
 */

/* Prints the head of a table with a column per type after the first. */
static void
table_head(const char *first, const std::vector<const char *> &types)
{
    printf("| %s |", first);
    for (const char *type : types) {
        printf(" %s |", type);
    }
    printf("\n|---|");
    for (size_t k = 0; k < types.size(); k++) {
        printf("---|");
    }
    printf("\n");
}

static int
run_ratios(Tcl_Interp *interp, Options &o,
        const std::vector<std::string> &texts)
{
    std::vector<const char *> types;
    for (const char *type : file_types) {
        if (type_chosen(o, type)) {
            types.push_back(type);
        }
    }
    const size_t columns = types.size();
    std::vector<RatioCase> cases(text_count * columns);
    for (int t = 0; t < text_count; t++) {
        for (size_t k = 0; k < columns; k++) {
            RatioCase *c = &cases[t * columns + k];
            c->text_index = t;
            c->type = types[k];
            c->floor.text = texts[(size_t) t].c_str();
            if (prepare_case(interp, c, texts[(size_t) t], o.dir) != 0) {
                return 1;
            }
        }
    }

    std::string load_before = load_average();
    for (int round = 0; round < o.rounds; round++) {
        for (RatioCase &c : cases) {
            if (set_type(interp, c.type) != 0) {
                return 1;
            }
            double package_time, floor_time;
            if (time_pairs(interp, &c, c.batch, &package_time, &floor_time)
                    != 0) {
                fprintf(stderr, "vornel-bench: %s: encode failed: %s\n",
                        c.package_path.c_str(), Tcl_GetStringResult(interp));
                return 1;
            }
            c.package_times.push_back(package_time);
            c.floor_times.push_back(floor_time);
            c.ratios.push_back(package_time / floor_time);
        }
    }
    std::string load_after = load_average();

    printf("## Per encode: package / floor (module size 3, %s)\n\n",
            o.dir.c_str());
    printf("Median of %d interleaved rounds; load average %s before, %s"
            " after.\n\n", o.rounds, load_before.c_str(), load_after.c_str());
    table_head("text (version)", types);
    for (int t = 0; t < text_count; t++) {
        QRcode *code = QRcode_encodeString(texts[(size_t) t].c_str(), 0,
                QR_ECLEVEL_L, QR_MODE_8, 1);
        printf("| %d B (%d) |", text_bytes[t], code != NULL ? code->version : 0);
        QRcode_free(code);
        for (size_t k = 0; k < columns; k++) {
            printf(" %.2f |", median(cases[t * columns + k].ratios));
        }
        printf("\n");
    }

    const RatioCase *highest = &cases[0];
    for (const RatioCase &c : cases) {
        if (median(c.ratios) > median(highest->ratios)) {
            highest = &c;
        }
    }
    const double top = median(highest->ratios);
    printf("\nHighest: %.2f (%s, %d B); target at most %.2f: %s.\n", top,
            highest->type, text_bytes[highest->text_index], target_ratio,
            top <= target_ratio ? "met" : "MISSED");
    o.missed |= top > target_ratio;

    printf("\nMicroseconds per encode, package / floor:\n\n");
    table_head("text", types);
    for (int t = 0; t < text_count; t++) {
        printf("| %d B |", text_bytes[t]);
        for (size_t k = 0; k < columns; k++) {
            const RatioCase &c = cases[t * columns + k];
            printf(" %.1f / %.1f |", median(c.package_times) * 1e6,
                    median(c.floor_times) * 1e6);
        }
        printf("\n");
    }
    printf("\n");

    if (type_chosen(o, "svg") && type_chosen(o, "svgpath")) {
        printf("## Output sizes (bytes)\n\n| text | svg | svgpath |"
                " svgpath / svg |\n|---|---|---|---|\n");
        for (int t = 0; t < text_count; t++) {
            size_t svg = 0, path = 0;
            for (size_t k = 0; k < columns; k++) {
                const RatioCase &c = cases[t * columns + k];
                if (strcmp(c.type, "svg") == 0) {
                    svg = c.bytes.size();
                } else if (strcmp(c.type, "svgpath") == 0) {
                    path = c.bytes.size();
                }
            }
            printf("| %d B | %zu | %zu | %.3f |\n", text_bytes[t], svg, path,
                    svg ? (double) path / svg : 0.0);
        }
        printf("\n");
    }

    if (o.tsv != NULL) {
        for (const RatioCase &c : cases) {
            fprintf(o.tsv, "ratio\t%d\t%s\t%.3f\t%.3f\t%.4f\t%zu\n",
                    text_bytes[c.text_index], c.type,
                    median(c.package_times) * 1e6, median(c.floor_times) * 1e6,
                    median(c.ratios), c.bytes.size());
        }
        fflush(o.tsv);
    }
    for (RatioCase &c : cases) {
        call_free(&c.call);
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* What the per-call options cost. */

/*
 * The options measured against the same render without them, and the
 * file types they are measured with: -eci changes only how the text is
 * encoded, -margin what every writer draws.
 */
static const char *const option_words[][2] = {
    {"-eci", "utf8"}, {"-margin", "2"}
};
static const int option_count = sizeof option_words / sizeof option_words[0];
static const char *const option_types[] = {"png", "svg", "utf8"};
static const int option_type_count =
        sizeof option_types / sizeof option_types[0];
static const double target_option_ratio = 1.03;

/* The words of one "qrencode::render -type T ?option value? text" call. */
struct RenderCall {
    Tcl_Obj *objv[6];
    int objc;
};

static void
render_init(RenderCall *call, const char *type, const char *option,
        const char *value, const std::string &text)
{
    call->objc = 0;
    call->objv[call->objc++] = Tcl_NewStringObj("qrencode::render", -1);
    call->objv[call->objc++] = Tcl_NewStringObj("-type", -1);
    call->objv[call->objc++] = Tcl_NewStringObj(type, -1);
    if (option != NULL) {
        call->objv[call->objc++] = Tcl_NewStringObj(option, -1);
        call->objv[call->objc++] = Tcl_NewStringObj(value, -1);
    }
    call->objv[call->objc++] = Tcl_NewStringObj(text.data(), (int) text.size());
    for (int i = 0; i < call->objc; i++) {
        Tcl_IncrRefCount(call->objv[i]);
    }
}

static void
render_free(RenderCall *call)
{
    for (int i = 0; i < call->objc; i++) {
        Tcl_DecrRefCount(call->objv[i]);
    }
}

static int
call_render(Tcl_Interp *interp, RenderCall *call)
{
    int status = Tcl_EvalObjv(interp, call->objc, call->objv, 0);
    if (status == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return status != TCL_OK;
}

/* One cell of the option table: a render with the option and without. */
struct OptionCase {
    int text_index = 0;
    const char *type = nullptr;
    int option = 0;
    RenderCall with{}, without{};
    int batch = 0;              /* sized by a first timing */
    std::vector<double> ratios;
};

/*
 * Runs count renders with the option and count without, one of each in
 * turn (which goes first alternates). 0 with the ratio of their times in
 * *ratio, or 1 when a render failed.
 */
static int
time_option(Tcl_Interp *interp, OptionCase *c, int count, double *ratio)
{
    double with_sum = 0, without_sum = 0;
    for (int i = 0; i < count; i++) {
        RenderCall *first = i % 2 == 0 ? &c->with : &c->without;
        RenderCall *second = i % 2 == 0 ? &c->without : &c->with;
        double t0 = now();
        if (call_render(interp, first) != 0) {
            return 1;
        }
        double t1 = now();
        if (call_render(interp, second) != 0) {
            return 1;
        }
        double t2 = now();
        with_sum += i % 2 == 0 ? t1 - t0 : t2 - t1;
        without_sum += i % 2 == 0 ? t2 - t1 : t1 - t0;
    }
    *ratio = with_sum / without_sum;
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * run_options --
 *
 *	Measures what -eci utf8 and -margin 2 cost: for each of a few file
 *	types and every text size, the median over rounds of the time of
 *	render with the option over the time of the same render without
 *	it, measured back to back. Prints the table and its target.
 *
 * Results:
 *	0, or 1 when a render failed.
 *
 *----------------------------------------------------------------------
 */

static int
run_options(Tcl_Interp *interp, Options &o,
        const std::vector<std::string> &texts)
{
    std::vector<OptionCase> cases;
    for (int t = 0; t < text_count; t++) {
        for (int k = 0; k < option_count; k++) {
            for (int y = 0; y < option_type_count; y++) {
                OptionCase c;
                c.text_index = t;
                c.type = option_types[y];
                c.option = k;
                render_init(&c.with, c.type, option_words[k][0],
                        option_words[k][1], texts[(size_t) t]);
                render_init(&c.without, c.type, NULL, NULL, texts[(size_t) t]);
                cases.push_back(c);
            }
        }
    }
    for (OptionCase &c : cases) {
        double t0 = now(), ratio;
        if (time_option(interp, &c, 2, &ratio) != 0) {
            fprintf(stderr, "vornel-bench: render %s: %s\n", c.type,
                    Tcl_GetStringResult(interp));
            return 1;
        }
        c.batch = std::max(2, std::min(20000, (int) (0.02 / (now() - t0) * 2)));
    }
    std::string load_before = load_average();
    for (int round = 0; round < o.rounds; round++) {
        for (OptionCase &c : cases) {
            double ratio;
            if (time_option(interp, &c, c.batch, &ratio) != 0) {
                fprintf(stderr, "vornel-bench: render %s: %s\n", c.type,
                        Tcl_GetStringResult(interp));
                return 1;
            }
            c.ratios.push_back(ratio);
        }
    }
    std::string load_after = load_average();

    printf("## Per-call options: render with the option / the same render"
            " without (module size 3)\n\n");
    printf("Median of %d interleaved rounds; load average %s before, %s"
            " after.\n\n| text |", o.rounds, load_before.c_str(),
            load_after.c_str());
    for (int k = 0; k < option_count; k++) {
        for (int y = 0; y < option_type_count; y++) {
            printf(" %s %s %s |", option_types[y], option_words[k][0],
                    option_words[k][1]);
        }
    }
    printf("\n|---|");
    for (int i = 0; i < option_count * option_type_count; i++) {
        printf("---|");
    }
    printf("\n");
    const OptionCase *highest = &cases[0];
    for (int t = 0; t < text_count; t++) {
        printf("| %d B |", text_bytes[t]);
        for (int k = 0; k < option_count; k++) {
            for (int y = 0; y < option_type_count; y++) {
                const OptionCase &c = cases[((size_t) t * option_count + k)
                        * option_type_count + y];
                printf(" %.3f |", median(c.ratios));
                if (median(c.ratios) > median(highest->ratios)) {
                    highest = &c;
                }
            }
        }
        printf("\n");
    }
    const double top = median(highest->ratios);
    printf("\nHighest: %.3f (%s %s %s, %d B); target at most %.2f: %s.\n\n",
            top, highest->type, option_words[highest->option][0],
            option_words[highest->option][1], text_bytes[highest->text_index],
            target_option_ratio, top <= target_option_ratio ? "met" : "MISSED");
    o.missed |= top > target_option_ratio;
    if (o.tsv != NULL) {
        for (const OptionCase &c : cases) {
            fprintf(o.tsv, "option\t%d\t%s\t%s %s\t%.4f\n",
                    text_bytes[c.text_index], c.type,
                    option_words[c.option][0], option_words[c.option][1],
                    median(c.ratios));
        }
        fflush(o.tsv);
    }
    for (OptionCase &c : cases) {
        render_free(&c.with);
        render_free(&c.without);
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Branded symbols. */

/*
 * The styled row: render with dot modules, rounded finders and a logo,
 * against the floor of the same symbol: the same libqrencode call, then
 * libpng writing the very pixels the package drew into memory (PNG),
 * made a Tcl value as render's result is (SVG: the same document made a
 * value). No logo keeps its margin on a version-3 symbol at level L (the
 * smallest square covers more codewords than its one block may lose), so
 * the 37-byte text goes at level M, which keeps it at version 3; the
 * others at L. The logo takes 0.15 of the side, which all three keep.
 *
 * The columns of the styled table: each type with the logo (the row the
 * target is for), then without it, which tells what the logo costs.
 */
struct StyledColumn {
    const char *type;
    int logo;
    const char *label;
};
static const StyledColumn styled_columns[] = {
    {"png", 1, "png"}, {"svg", 1, "svg"},
    {"png", 0, "png, no logo"}, {"svg", 0, "svg, no logo"}
};
static const char *const styled_levels[] = {"M", "L", "L"};
static const char *const styled_logosize = "0.15";
static const double target_styled_ratio = 1.15;
static const int logo_side = 48;

/* Where libpng writes to and reads from memory. */
struct MemoryPng {
    std::vector<unsigned char> *out;
    const unsigned char *in;
    size_t in_length;
    size_t in_at;
    int failed;
};

static void
memory_write(png_structp png, png_bytep data, size_t length)
{
    MemoryPng *m = (MemoryPng *) png_get_io_ptr(png);
    m->out->insert(m->out->end(), data, data + length);
}

static void
memory_flush(png_structp)
{
}

static void
memory_read(png_structp png, png_bytep data, size_t length)
{
    MemoryPng *m = (MemoryPng *) png_get_io_ptr(png);
    if (length > m->in_length - m->in_at) {
        png_error(png, "the PNG ends early");
    }
    memcpy(data, m->in + m->in_at, length);
    m->in_at += length;
}

/*
 * An image as the floor writes it: the header of the package's PNG, its
 * palette, tRNS and pHYs where it has them, and its rows unpacked as
 * libpng holds them (rows of row_bytes, height of them).
 */
struct FloorImage {
    png_uint_32 width, height;
    int bit_depth, colour_type;
    int palette_count;
    png_color palette[256];
    int trns_count;
    png_byte trns[256];
    png_color_16 trns_colour;
    int has_phys;
    png_uint_32 phys_x, phys_y;
    int phys_unit;
    size_t row_bytes;
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
};

/*
 *----------------------------------------------------------------------
 *
 * decode_image --
 *
 *	Reads a non-interlaced PNG from memory into *image (its pixels
 *	sized first by the caller's second pass: the first call with
 *	image->pixels empty only reads the header).
 *
 * Results:
 *	0, or 1 when libpng refused the bytes.
 *
 *----------------------------------------------------------------------
 */

static int
decode_image(const unsigned char *bytes, size_t length, FloorImage *image)
{
    MemoryPng m = {NULL, bytes, length, 0, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL,
            NULL, NULL);
    png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        return 1;
    }
    png_set_read_fn(png, &m, memory_read);
    png_read_info(png, info);
    int interlace;
    png_get_IHDR(png, info, &image->width, &image->height, &image->bit_depth,
            &image->colour_type, &interlace, NULL, NULL);
    if (interlace != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, NULL);
        return 1;
    }
    png_colorp palette;
    image->palette_count = 0;
    if (png_get_PLTE(png, info, &palette, &image->palette_count)) {
        memcpy(image->palette, palette,
                sizeof *palette * (size_t) image->palette_count);
    }
    png_bytep trns;
    png_color_16p trns_colour;
    image->trns_count = 0;
    if (png_get_tRNS(png, info, &trns, &image->trns_count, &trns_colour)) {
        if (trns != NULL && image->colour_type == PNG_COLOR_TYPE_PALETTE) {
            memcpy(image->trns, trns, (size_t) image->trns_count);
        }
        if (trns_colour != NULL) {
            image->trns_colour = *trns_colour;
        }
    } else {
        image->trns_count = -1;
    }
    image->has_phys = png_get_pHYs(png, info, &image->phys_x,
            &image->phys_y, &image->phys_unit) != 0;
    image->row_bytes = png_get_rowbytes(png, info);
    if (image->pixels.size() == image->row_bytes * image->height) {
        for (png_uint_32 y = 0; y < image->height; y++) {
            image->rows[y] = image->pixels.data() + y * image->row_bytes;
        }
        png_read_image(png, image->rows.data());
        png_read_end(png, NULL);
    }
    png_destroy_read_struct(&png, &info, NULL);
    return 0;
}

/* Decodes a PNG from memory, header and pixels. 0, or 1. */
static int
read_image(const std::vector<unsigned char> &bytes, FloorImage *image)
{
    image->pixels.clear();
    if (decode_image(bytes.data(), bytes.size(), image) != 0) {
        return 1;
    }
    image->pixels.resize(image->row_bytes * image->height);
    image->rows.resize(image->height);
    return decode_image(bytes.data(), bytes.size(), image);
}

/*
 *----------------------------------------------------------------------
 *
 * encode_image --
 *
 *	Writes *image as a PNG into *out with libpng's defaults, as the
 *	package's PNG writer does.
 *
 * Results:
 *	0, or 1 when libpng failed.
 *
 *----------------------------------------------------------------------
 */

static int
encode_image(const FloorImage *image, std::vector<unsigned char> *out)
{
    MemoryPng m = {out, NULL, 0, 0, 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL,
            NULL, NULL);
    png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 1;
    }
    png_set_write_fn(png, &m, memory_write, memory_flush);
    png_set_IHDR(png, info, image->width, image->height, image->bit_depth,
            image->colour_type, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image->palette_count > 0) {
        png_set_PLTE(png, info, image->palette, image->palette_count);
    }
    if (image->trns_count >= 0) {
        png_set_tRNS(png, info, image->trns, image->trns_count,
                &image->trns_colour);
    }
    if (image->has_phys) {
        png_set_pHYs(png, info, image->phys_x, image->phys_y,
                image->phys_unit);
    }
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < image->height; y++) {
        png_write_row(png, image->rows[y]);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

/*
 * The bench's logo: logo_side pixels square, RGBA, a dark busy pattern
 * in a disc, transparent outside it, as PNG bytes. 0, or 1.
 */
static int
make_logo(std::vector<unsigned char> *out)
{
    FloorImage image;
    image.width = image.height = logo_side;
    image.bit_depth = 8;
    image.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    image.palette_count = 0;
    image.trns_count = -1;
    image.has_phys = 0;
    image.row_bytes = 4 * (size_t) logo_side;
    image.pixels.resize(image.row_bytes * logo_side);
    image.rows.resize(logo_side);
    unsigned int state = 88172645u;
    const int r = logo_side / 2;
    for (int y = 0; y < logo_side; y++) {
        image.rows[(size_t) y] = image.pixels.data() + y * image.row_bytes;
        for (int x = 0; x < logo_side; x++) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            png_bytep p = image.rows[(size_t) y] + 4 * x;
            const int dx = 2 * x + 1 - logo_side, dy = 2 * y + 1 - logo_side;
            p[0] = (png_byte) (state & 0x7f);
            p[1] = (png_byte) (state >> 8 & 0x3f);
            p[2] = (png_byte) (0x40 + (state >> 16 & 0x7f));
            p[3] = dx * dx + dy * dy <= 4 * r * r ? 255 : 0;
        }
    }
    return encode_image(&image, out);
}

/* One cell of the styled table. */
struct StyledCase {
    int text_index = 0;
    const char *type = nullptr;
    int logo = 0;                       /* 1: with -logo */
    int level = 0;
    const char *text = nullptr;
    std::vector<Tcl_Obj *> objv;        /* the render call */
    std::vector<unsigned char> bytes;   /* what the package drew */
    FloorImage image;                   /* PNG: its pixels */
    std::vector<unsigned char> out;     /* what the floor makes */
    int same_bytes = 0;                 /* PNG: the floor's file is equal */
    int batch = 0;
    std::vector<double> package_times, floor_times, ratios;
};

/*
 * The floor of a styled case: encode, then the image or the copy, made
 * into a Tcl value as render's result is (and let go, as the bench lets
 * render's go).
 */
static int
styled_floor(StyledCase *c)
{
    QRcode *code = QRcode_encodeString(c->text, 0, (QRecLevel) c->level,
            QR_MODE_8, 1);
    if (code == NULL) {
        return 1;
    }
    c->out.clear();
    int status = 0;
    Tcl_Obj *value;
    if (strcmp(c->type, "png") == 0) {
        status = encode_image(&c->image, &c->out);
        value = Tcl_NewByteArrayObj(c->out.data(), (Tcl_Size) c->out.size());
    } else {
        value = Tcl_NewStringObj((const char *) c->bytes.data(),
                (Tcl_Size) c->bytes.size());
    }
    Tcl_IncrRefCount(value);
    Tcl_DecrRefCount(value);
    QRcode_free(code);
    return status;
}

static int
styled_render(Tcl_Interp *interp, StyledCase *c)
{
    int status = Tcl_EvalObjv(interp, (int) c->objv.size(), c->objv.data(), 0);
    if (status == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return status != TCL_OK;
}

/* time_turns of a styled case: its render against its floor. */
static int
time_styled(Tcl_Interp *interp, StyledCase *c, int count, double *package_time,
        double *floor_time)
{
    return time_turns(count, [interp, c] { return styled_render(interp, c); },
            [c] { return styled_floor(c); }, package_time, floor_time);
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_styled --
 *
 *	Renders the case once, keeps what the package drew (for PNG, its
 *	pixels), checks that the floor makes the same image (the same
 *	bytes, or at least the same pixels) and sizes the batches to about
 *	20 ms.
 *
 * Results:
 *	0, or 1 after printing what went wrong.
 *
 *----------------------------------------------------------------------
 */

static int
prepare_styled(Tcl_Interp *interp, StyledCase *c)
{
    if (Tcl_EvalObjv(interp, (int) c->objv.size(), c->objv.data(), 0)
            != TCL_OK) {
        fprintf(stderr, "vornel-bench: styled %s, %d B: %s\n", c->type,
                text_bytes[c->text_index], Tcl_GetStringResult(interp));
        return 1;
    }
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_Size length;
    const unsigned char *bytes = strcmp(c->type, "png") == 0
            ? Tcl_GetByteArrayFromObj(result, &length)
            : (const unsigned char *) Tcl_GetStringFromObj(result, &length);
    c->bytes.assign(bytes, bytes + length);
    Tcl_ResetResult(interp);
    if (strcmp(c->type, "png") == 0 && read_image(c->bytes, &c->image) != 0) {
        fprintf(stderr, "vornel-bench: styled png, %d B: libpng cannot read"
                " the package's PNG\n", text_bytes[c->text_index]);
        return 1;
    }
    if (styled_floor(c) != 0) {
        fprintf(stderr, "vornel-bench: styled %s, %d B: floor failed\n",
                c->type, text_bytes[c->text_index]);
        return 1;
    }
    c->same_bytes = strcmp(c->type, "png") != 0 || c->out == c->bytes;
    if (!c->same_bytes) {
        FloorImage again;
        if (read_image(c->out, &again) != 0 || again.pixels != c->image.pixels) {
            fprintf(stderr, "vornel-bench: styled png, %d B: the floor's"
                    " pixels differ from the package's\n",
                    text_bytes[c->text_index]);
            return 1;
        }
    }
    double package_time, floor_time;
    if (time_styled(interp, c, 2, &package_time, &floor_time) != 0) {
        return 1;
    }
    c->batch = batch_size(package_time, floor_time);
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * run_styled --
 *
 *	The styled row: for PNG and SVG and every text size, the median
 *	over rounds of (render time / floor time), measured in turn. Writes
 *	the logo to DIR/logo.png for the Python peer. Prints the table, the
 *	times behind it and the target.
 *
 * Results:
 *	0, or 1 when a render failed.
 *
 *----------------------------------------------------------------------
 */

static int
run_styled(Tcl_Interp *interp, Options &o,
        const std::vector<std::string> &texts)
{
    std::vector<unsigned char> logo;
    std::string logo_path = o.dir + "/logo.png";
    if (make_logo(&logo) != 0
            || write_file(logo_path.c_str(), logo.data(), logo.size()) != 0) {
        fprintf(stderr, "vornel-bench: %s: cannot make the logo\n",
                logo_path.c_str());
        return 1;
    }
    std::vector<StyledColumn> columns;
    std::vector<const char *> labels;
    for (const StyledColumn &column : styled_columns) {
        if (type_chosen(o, column.type)) {
            columns.push_back(column);
            labels.push_back(column.label);
        }
    }
    if (columns.empty()) {
        return 0;
    }
    const size_t width = columns.size();
    std::vector<StyledCase> cases(text_count * width);
    for (int t = 0; t < text_count; t++) {
        for (size_t k = 0; k < width; k++) {
            StyledCase *c = &cases[t * width + k];
            c->text_index = t;
            c->type = columns[k].type;
            c->logo = columns[k].logo;
            c->level = strcmp(styled_levels[t], "M") == 0 ? QR_ECLEVEL_M
                    : QR_ECLEVEL_L;
            c->text = texts[(size_t) t].c_str();
            const char *words[] = {"qrencode::render", "-type", c->type,
                    "-level", styled_levels[t], "-shape", "dot", "-finder",
                    "rounded", "-logosize", styled_logosize, "-logo"};
            for (const char *word : words) {
                if (!c->logo && strcmp(word, "-logosize") == 0) {
                    break;
                }
                c->objv.push_back(Tcl_NewStringObj(word, -1));
            }
            if (c->logo) {
                c->objv.push_back(Tcl_NewByteArrayObj(logo.data(),
                        (Tcl_Size) logo.size()));
            }
            c->objv.push_back(Tcl_NewStringObj(texts[(size_t) t].data(),
                    (Tcl_Size) texts[(size_t) t].size()));
            for (Tcl_Obj *obj : c->objv) {
                Tcl_IncrRefCount(obj);
            }
            if (prepare_styled(interp, c) != 0) {
                return 1;
            }
        }
    }

    std::string load_before = load_average();
    for (int round = 0; round < o.rounds; round++) {
        for (StyledCase &c : cases) {
            double package_time, floor_time;
            if (time_styled(interp, &c, c.batch, &package_time, &floor_time)
                    != 0) {
                fprintf(stderr, "vornel-bench: styled %s: %s\n", c.type,
                        Tcl_GetStringResult(interp));
                return 1;
            }
            c.package_times.push_back(package_time);
            c.floor_times.push_back(floor_time);
            c.ratios.push_back(package_time / floor_time);
        }
    }
    std::string load_after = load_average();

    printf("## Styled: render -shape dot -finder rounded -logo (%d x %d RGBA)"
            " -logosize %s / floor (module size 3)\n\n", logo_side, logo_side,
            styled_logosize);
    printf("The floor: the same libqrencode call, then libpng writing the"
            " package's pixels (png) into memory, made a Tcl value as"
            " render's result is (svg: its document made a value); the columns without the logo tell"
            " what the logo costs (the target is for those with it). Median"
            " of %d interleaved rounds; load average %s before, %s after."
            "\n\n", o.rounds, load_before.c_str(), load_after.c_str());
    table_head("text (version, level)", labels);
    for (int t = 0; t < text_count; t++) {
        const StyledCase &first = cases[t * width];
        QRcode *code = QRcode_encodeString(first.text, 0,
                (QRecLevel) first.level, QR_MODE_8, 1);
        printf("| %d B (%d, %s) |", text_bytes[t],
                code != NULL ? code->version : 0, styled_levels[t]);
        QRcode_free(code);
        for (size_t k = 0; k < width; k++) {
            printf(" %.2f |", median(cases[t * width + k].ratios));
        }
        printf("\n");
    }
    const StyledCase *highest = &cases[0];
    for (const StyledCase &c : cases) {
        if (c.logo && median(c.ratios) > median(highest->ratios)) {
            highest = &c;
        }
    }
    const double top = median(highest->ratios);
    printf("\nHighest: %.2f (%s, %d B); target at most %.2f: %s.\n", top,
            highest->type, text_bytes[highest->text_index],
            target_styled_ratio, top <= target_styled_ratio ? "met" : "MISSED");
    o.missed |= top > target_styled_ratio;

    printf("\nMicroseconds per render, package / floor (bytes of the"
            " rendering; png: floor's bytes the same, or its pixels only):"
            "\n\n");
    table_head("text", labels);
    for (int t = 0; t < text_count; t++) {
        printf("| %d B |", text_bytes[t]);
        for (size_t k = 0; k < width; k++) {
            const StyledCase &c = cases[t * width + k];
            printf(" %.1f / %.1f (%zu%s) |", median(c.package_times) * 1e6,
                    median(c.floor_times) * 1e6, c.bytes.size(),
                    strcmp(c.type, "png") != 0 ? ""
                    : c.same_bytes ? ", same bytes" : ", same pixels");
        }
        printf("\n");
    }
    printf("\n");
    if (o.tsv != NULL) {
        for (const StyledCase &c : cases) {
            fprintf(o.tsv, "%s\t%d\t%s\t%.3f\t%.3f\t%.4f\t%zu\t%s\t%s\n",
                    c.logo ? "styled" : "styled-nologo",
                    text_bytes[c.text_index], c.type,
                    median(c.package_times) * 1e6, median(c.floor_times) * 1e6,
                    median(c.ratios), c.bytes.size(),
                    styled_levels[c.text_index], styled_logosize);
        }
        fflush(o.tsv);
    }
    for (StyledCase &c : cases) {
        for (Tcl_Obj *obj : c.objv) {
            Tcl_DecrRefCount(obj);
        }
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Thread scaling. */

/* What the threads of one run share. */
struct Run {
    const Options *options;
    const char *type;
    const std::string *text;
    const std::vector<unsigned char> *bytes;    /* SVG floor: the document */
    int threads;
    std::mutex mutex;
    std::condition_variable changed;
    int ready;                  /* threads set up and waiting */
    int go;
    std::atomic<int> stop;
    double start;
};

/* One thread's share of a run. */
struct Worker {
    Run *run;
    int index;
    long count;                 /* operations finished */
    double end;                 /* when the last one finished */
    int failed;
};

/* Waits, once set up, until the run starts. */
static void
wait_for_start(Run *run)
{
    std::unique_lock<std::mutex> lock(run->mutex);
    run->ready++;
    run->changed.notify_all();
    run->changed.wait(lock, [run] { return run->go != 0; });
}

/*
 *----------------------------------------------------------------------
 *
 * package_worker --
 *
 *	One package thread: an interpreter of its own that loads the
 *	package, then encodes to a file of its own until the run stops.
 *
 *----------------------------------------------------------------------
 */

static void
package_worker(Worker *w)
{
    Run *run = w->run;
    Tcl_Interp *interp = Tcl_CreateInterp();
    EncodeCall call;
    call_init(&call, *run->text, run->options->dir + "/thread-"
            + std::to_string(w->index) + ".package." + run->type);
    w->failed = load_package(interp, run->options->library);
    wait_for_start(run);
    while (!w->failed && !run->stop.load(std::memory_order_relaxed)) {
        if (call_encode(interp, &call) != 0) {
            fprintf(stderr, "vornel-bench: thread %d: %s\n", w->index,
                    Tcl_GetStringResult(interp));
            w->failed = 1;
            break;
        }
        w->count++;
    }
    w->end = now();
    call_free(&call);
    Tcl_DeleteInterp(interp);
    Tcl_FinalizeThread();
}

static void
floor_worker(Worker *w)
{
    Run *run = w->run;
    FloorJob job;
    job.text = run->text->c_str();
    job.png = strcmp(run->type, "png") == 0;
    job.bytes = run->bytes->data();
    job.length = run->bytes->size();
    job.path = run->options->dir + "/thread-" + std::to_string(w->index)
            + ".floor." + run->type;
    wait_for_start(run);
    while (!run->stop.load(std::memory_order_relaxed)) {
        if (floor_once(&job) != 0) {
            w->failed = 1;
            break;
        }
        w->count++;
    }
    w->end = now();
}

/*
 *----------------------------------------------------------------------
 *
 * run_threads --
 *
 *	Starts threads threads of the given kind, lets them all begin at
 *	once, stops them after the run's length.
 *
 * Results:
 *	Operations per second of all threads together, or -1 when one
 *	failed.
 *
 *----------------------------------------------------------------------
 */

static double
run_threads(const Options &o, const char *type, const std::string &text,
        const std::vector<unsigned char> &bytes, int package, int threads)
{
    Run run;
    run.options = &o;
    run.type = type;
    run.text = &text;
    run.bytes = &bytes;
    run.threads = threads;
    run.ready = 0;
    run.go = 0;
    run.stop = 0;
    std::vector<Worker> workers((size_t) threads);
    std::vector<std::thread> handles;
    for (int i = 0; i < threads; i++) {
        workers[(size_t) i] = Worker{&run, i, 0, 0.0, 0};
        handles.emplace_back(package ? package_worker : floor_worker,
                &workers[(size_t) i]);
    }
    {
        std::unique_lock<std::mutex> lock(run.mutex);
        run.changed.wait(lock, [&run] { return run.ready == run.threads; });
        run.start = now();
        run.go = 1;
        run.changed.notify_all();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    run.stop = 1;
    long total = 0;
    double end = run.start;
    int failed = 0;
    for (int i = 0; i < threads; i++) {
        handles[(size_t) i].join();
        total += workers[(size_t) i].count;
        end = std::max(end, workers[(size_t) i].end);
        failed |= workers[(size_t) i].failed;
    }
    return failed ? -1 : total / (end - run.start);
}

/*
 * Encodes text as type into DIR/name.type with the package and reads the
 * file back: what the floor threads write. 0, or 1 after a message.
 */
static int
reference_file(Tcl_Interp *interp, const Options &o, const char *type,
        const std::string &text, const char *name,
        std::vector<unsigned char> *bytes)
{
    std::string path = o.dir + "/" + name + "." + type;
    EncodeCall call;
    call_init(&call, text, path);
    int failed = set_type(interp, type) != 0
            || call_encode(interp, &call) != 0
            || read_file(path, bytes) != 0;
    call_free(&call);
    if (failed) {
        fprintf(stderr, "vornel-bench: %s: encode failed\n", path.c_str());
    }
    return failed;
}

/*
 *----------------------------------------------------------------------
 *
 * run_scaling --
 *
 *	For PNG and SVG and every thread count, rounds runs of package
 *	threads and of floor threads in alternating order; prints the
 *	median throughputs, their ratio (median of the rounds' ratios) and
 *	how each scales against its one thread.
 *
 * Results:
 *	0, or 1 when an encode failed.
 *
 *----------------------------------------------------------------------
 */

static int
run_scaling(Tcl_Interp *interp, Options &o,
        const std::vector<std::string> &texts)
{
    const std::string &text = texts[1];
    printf("## Thread scaling: %d-byte text, symbols per second\n\n",
            text_bytes[1]);
    printf("Each package thread runs an interpreter of its own; the floor runs"
            " the same work in plain C threads. Median of %d rounds of %.2f s"
            " each; %u cores online.\n\n", o.rounds, o.seconds,
            std::thread::hardware_concurrency());

    for (const char *type : {"png", "svg"}) {
        if (!type_chosen(o, type)) {
            continue;
        }
        std::vector<unsigned char> bytes;
        if (reference_file(interp, o, type, text, "scaling", &bytes) != 0) {
            return 1;
        }

        std::vector<std::vector<double>> package_rates(thread_count_count),
                floor_rates(thread_count_count), ratios(thread_count_count);
        std::string load_before = load_average();
        for (int round = 0; round < o.rounds; round++) {
            for (int n = 0; n < thread_count_count; n++) {
                double package_rate, floor_rate;
                if (round % 2 == 0) {
                    package_rate = run_threads(o, type, text, bytes, 1,
                            thread_counts[n]);
                    floor_rate = run_threads(o, type, text, bytes, 0,
                            thread_counts[n]);
                } else {
                    floor_rate = run_threads(o, type, text, bytes, 0,
                            thread_counts[n]);
                    package_rate = run_threads(o, type, text, bytes, 1,
                            thread_counts[n]);
                }
                if (package_rate < 0 || floor_rate < 0) {
                    return 1;
                }
                package_rates[(size_t) n].push_back(package_rate);
                floor_rates[(size_t) n].push_back(floor_rate);
                ratios[(size_t) n].push_back(package_rate / floor_rate);
            }
        }
        std::string load_after = load_average();

        printf("### %s (load average %s before, %s after)\n\n", type,
                load_before.c_str(), load_after.c_str());
        printf("| threads | package/s | floor/s | package / floor |"
                " package scaling | floor scaling |\n"
                "|---|---|---|---|---|---|\n");
        double share = 0;
        double package_one = median(package_rates[0]);
        double floor_one = median(floor_rates[0]);
        for (int n = 0; n < thread_count_count; n++) {
            double p = median(package_rates[(size_t) n]);
            double f = median(floor_rates[(size_t) n]);
            double r = median(ratios[(size_t) n]);
            printf("| %d | %.0f | %.0f | %.2f | %.2f | %.2f |\n",
                    thread_counts[n], p, f, r, p / package_one, f / floor_one);
            if (o.tsv != NULL) {
                fprintf(o.tsv, "scaling\t%s\t%d\t%.1f\t%.1f\t%.4f\n", type,
                        thread_counts[n], p, f, r);
            }
            if (thread_counts[n] == target_threads) {
                share = r;
            }
        }
        printf("\n%d threads: %.2f of the floor; target at least %.2f: %s.\n\n",
                target_threads, share, target_share,
                share >= target_share ? "met" : "MISSED");
        o.missed |= share < target_share;
    }
    if (o.tsv != NULL) {
        fflush(o.tsv);
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Batch. */

/*
 * Seconds that script takes in interp, or -1 after printing its error.
 */
static double
time_script(Tcl_Interp *interp, const char *script)
{
    double start = now();
    if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        fprintf(stderr, "vornel-bench: %s\n", Tcl_GetStringResult(interp));
        return -1;
    }
    return now() - start;
}

/*
 * The cores this process may run on, as the package counts them.
 */
static int
usable_cores(void)
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
#endif
    return (int) std::max(1u, std::thread::hardware_concurrency());
}

/*
 *----------------------------------------------------------------------
 *
 * run_batch --
 *
 *	For PNG and SVG and every job count, rounds of one batch call of
 *	items to files (as many items as the floor makes in the run's
 *	length, at least 200) against the floor's threads; then one job
 *	without names against a loop of render calls over the same texts.
 *	Prints the medians and the ratios.
 *
 * Results:
 *	0, or 1 when a call failed.
 *
 *----------------------------------------------------------------------
 */

static int
run_batch(Tcl_Interp *interp, Options &o,
        const std::vector<std::string> &texts)
{
    const std::string &text = texts[1];
    const int cores = usable_cores();
    std::vector<int> jobs = {1, 2, 4, 8};
    if (std::find(jobs.begin(), jobs.end(), cores) == jobs.end()) {
        jobs.push_back(cores);
    }
    printf("## Batch: %d-byte texts, items per second\n\n", text_bytes[1]);
    printf("One qrencode::batch call with -jobs N writes every item to a file"
            " of its own; the floor runs the same work in N plain C threads."
            " Median of %d rounds; %d cores usable.\n\n", o.rounds, cores);

    Tcl_SetVar2Ex(interp, "text", NULL, Tcl_NewStringObj(text.data(),
            (int) text.size()), 0);
    Tcl_SetVar2Ex(interp, "dir", NULL, Tcl_NewStringObj(o.dir.data(),
            (int) o.dir.size()), 0);
    for (const char *type : {"png", "svg"}) {
        if (!type_chosen(o, type)) {
            continue;
        }
        std::vector<unsigned char> bytes;
        if (reference_file(interp, o, type, text, "batch", &bytes) != 0) {
            return 1;
        }
        Tcl_SetVar(interp, "type", type, 0);

        printf("### %s (load average %s before", type, load_average().c_str());
        std::vector<double> package_rates(jobs.size()), floor_rates(jobs.size()),
                shares(jobs.size()), caller_shares(jobs.size()),
                caller_costs(jobs.size());
        for (size_t n = 0; n < jobs.size(); n++) {
            std::vector<double> p, f, r, cs, cc;
            for (int round = 0; round < o.rounds; round++) {
                double floor_rate = run_threads(o, type, text, bytes, 0, jobs[n]);
                int items = std::max(200, (int) (floor_rate * o.seconds));
                char script[512];
                snprintf(script, sizeof script,
                        "set texts [lrepeat %d $text]\n"
                        "set names {}\n"
                        "for {set i 0} {$i < %d} {incr i} {"
                        " lappend names $dir/batch-$i.$type }\n", items, items);
                if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) != TCL_OK
                        || floor_rate < 0) {
                    return 1;
                }
                snprintf(script, sizeof script,
                        "qrencode::batch -jobs %d -type $type $texts $names", jobs[n]);
                double caller0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
                double process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
                double seconds = time_script(interp, script);
                double caller = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - caller0;
                double process = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
                if (seconds < 0) {
                    return 1;
                }
                p.push_back(items / seconds);
                f.push_back(floor_rate);
                r.push_back(items / seconds / floor_rate);
                cs.push_back(process > 0 ? caller / process : 0);
                cc.push_back(caller / items * 1e6);
            }
            package_rates[n] = median(p);
            floor_rates[n] = median(f);
            shares[n] = median(r);
            caller_shares[n] = median(cs);
            caller_costs[n] = median(cc);
        }

        /* One job, no names, against a render loop over the same texts. */
        std::vector<double> loop_ratios;
        for (int round = 0; round < o.rounds; round++) {
            const char *setup = "set texts [lrepeat 300 $text]";
            const char *batch = "set r [qrencode::batch -jobs 1 -type $type $texts]";
            const char *loop = "set r {}; foreach t $texts {"
                    " lappend r [qrencode::render -type $type $t] }";
            if (Tcl_EvalEx(interp, setup, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
                return 1;
            }
            double a, b;
            if (round % 2 == 0) {
                a = time_script(interp, batch);
                b = time_script(interp, loop);
            } else {
                b = time_script(interp, loop);
                a = time_script(interp, batch);
            }
            if (a < 0 || b < 0) {
                return 1;
            }
            loop_ratios.push_back(a / b);
        }
        printf(", %s after)\n\n", load_average().c_str());
        printf("| jobs | batch items/s | floor/s | batch / floor"
                " | calling thread's CPU share | its CPU µs per item |\n"
                "|---|---|---|---|---|---|\n");
        double share = -1;
        for (size_t n = 0; n < jobs.size(); n++) {
            printf("| %d | %.0f | %.0f | %.2f | %.3f | %.1f |\n", jobs[n],
                    package_rates[n], floor_rates[n], shares[n],
                    caller_shares[n], caller_costs[n]);
            if (jobs[n] == std::min(batch_threads, cores)) {
                share = shares[n];
            }
            if (o.tsv != NULL) {
                fprintf(o.tsv, "batch\t%s\t%d\t%.1f\t%.1f\t%.4f\n", type,
                        jobs[n], package_rates[n], floor_rates[n], shares[n]);
            }
        }
        double ratio = median(loop_ratios);
        int at = std::min(batch_threads, cores);
        printf("\n%d jobs: %.2f of the floor; target at least %.2f: %s.\n",
                at, share, batch_share, share >= batch_share ? "met" : "MISSED");
        printf("One job without names: %.2f of a render loop's time; target at"
                " most %.2f: %s.\n\n", ratio, batch_ratio,
                ratio <= batch_ratio ? "met" : "MISSED");
        o.missed |= share < batch_share || ratio > batch_ratio;
    }
    Tcl_EvalEx(interp, "unset -nocomplain texts names r", -1, TCL_EVAL_GLOBAL);
    return 0;
}

/* ------------------------------------------------------------------ */

static int
usage(void)
{
    fprintf(stderr, "usage: vornel-bench ?-library FILE? -dir DIR ?-rounds N?"
            " ?-seconds S? ?-types png,svg,...? ?-tsv FILE?"
            " ratios|scaling|batch|all\n");
    return 2;
}

int
main(int argc, char **argv)
{
    Options o;
#ifdef VORNEL_LIBRARY_FILE
    o.library = VORNEL_LIBRARY_FILE;
#else
    o.library = NULL;
#endif
    o.missed = 0;
    o.rounds = 11;
    o.seconds = 0.4;
    o.tsv = NULL;
    const char *mode = NULL;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (i + 1 < argc && strcmp(arg, "-library") == 0) {
            o.library = argv[++i];
        } else if (i + 1 < argc && strcmp(arg, "-dir") == 0) {
            o.dir = argv[++i];
        } else if (i + 1 < argc && strcmp(arg, "-rounds") == 0) {
            o.rounds = atoi(argv[++i]);
        } else if (i + 1 < argc && strcmp(arg, "-seconds") == 0) {
            o.seconds = atof(argv[++i]);
        } else if (i + 1 < argc && strcmp(arg, "-types") == 0) {
            o.types = std::string(",") + argv[++i] + ",";
        } else if (i + 1 < argc && strcmp(arg, "-tsv") == 0) {
            o.tsv = fopen(argv[++i], "w");
            if (o.tsv == NULL) {
                perror(argv[i]);
                return 1;
            }
        } else if (mode == NULL && (strcmp(arg, "ratios") == 0
                || strcmp(arg, "scaling") == 0 || strcmp(arg, "batch") == 0
                || strcmp(arg, "all") == 0)) {
            mode = arg;
        } else {
            return usage();
        }
    }
    if (mode == NULL || o.library == NULL || o.dir.empty() || o.rounds < 1
            || o.seconds <= 0) {
        return usage();
    }

    std::vector<std::string> texts;
    for (int t = 0; t < text_count; t++) {
        texts.push_back(make_text(text_bytes[t]));
        std::string path = o.dir + "/text-" + std::to_string(text_bytes[t])
                + ".txt";
        if (write_file(path.c_str(), texts.back().data(),
                texts.back().size()) != 0) {
            fprintf(stderr, "vornel-bench: %s: %s\n", path.c_str(),
                    strerror(errno));
            return 1;
        }
    }

    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (load_package(interp, o.library) != 0) {
        return 1;
    }
    int status = 0;
    const int all = strcmp(mode, "all") == 0;
    if (all || strcmp(mode, "ratios") == 0) {
        status = run_ratios(interp, o, texts);
        if (status == 0) {
            status = run_options(interp, o, texts);
        }
        if (status == 0) {
            status = run_styled(interp, o, texts);
        }
    }
    if (status == 0 && (all || strcmp(mode, "scaling") == 0)) {
        status = run_scaling(interp, o, texts);
    }
    if (status == 0 && (all || strcmp(mode, "batch") == 0)) {
        status = run_batch(interp, o, texts);
    }
    fflush(stdout);
    Tcl_DeleteInterp(interp);
    if (o.tsv != NULL) {
        fclose(o.tsv);
    }
    return status != 0 ? 1 : o.missed ? 3 : 0;
}
