/*
 * pipeline.h --
 *
 *	The symbol pipeline, free of Tcl: a prepared text and a copy of the
 *	settings become one symbol, or a structured-append series of up to
 *	16, and each symbol goes to its sink: a named file or standard
 *	output, a memory buffer that the command layer turns into its result,
 *	or the module matrix. encode, render and matrix all go through it;
 *	the command layer prepares the text and the file names (which need
 *	Tcl) before, and reports the failures after.
 *
 *	Two steps, so that the names of a series can be made once the
 *	number of its symbols is known: make_symbols (pipeline.cpp), then
 *	draw_symbols (draw.cpp). Why a refused text does not fit is
 *	capacity.h's.
 */

#ifndef VORNEL_PIPELINE_H
#define VORNEL_PIPELINE_H

#include "output.h"
#include "structure.h"

/*
 * The bytes of a text as libqrencode gets them. data holds length bytes
 * and a terminating NUL; use_data is 1 when the text holds a NUL byte,
 * which only the 8-bit data calls can carry; hint is the mode hint for
 * the string calls (the Kanji hint only when data is Shift-JIS). With
 * segment set the bytes go as one 8-bit segment through libqrencode's
 * input objects instead, behind the ECI header of designator eci unless
 * that is 0; use_data and hint play no part then.
 */
struct EncodeInput {
    const char *data;
    int length;
    int use_data;
    QRencodeMode hint;
    int segment;
    unsigned int eci;
};

/*
 * The symbols of one text: count entries in order, one for a single
 * symbol. An entry of a series may be NULL (the library lost a symbol).
 */
struct Symbols {
    int count;
    int level;                  /* the level they have (see s->boost) */
    const Symbol *symbol[MAX_SERIES];
    Symbol *single;             /* what release_symbols frees */
    SymbolList *list;
};

/*
 * Where the symbols go. files: symbol i to the file names[i] (the
 * script's name, for messages; "-" is standard output) opened as
 * native[i] (NULL: a name with no native form); the command layer gives
 * as many names as there are symbols. memory: each rendering kept as
 * bytes. modules: each symbol's modules kept as width × width bytes
 * '0' and '1', row by row from the top, and then as many letters of
 * their kinds (module_kind_table).
 *
 * With whole set, the files of a text are written whole or not at all:
 * each to a new file beside the file its name reaches (placement.h),
 * and only when every symbol is written are they all put in place; on a
 * failure every name is left as it was. A FIFO or device at a name is
 * written through and cannot be taken back.
 */
enum class Sink { files, memory, modules };

struct Destination {
    Sink sink;
    const char *const *names;
    const char *const *native;
    int keep_going;             /* 1: a failing symbol does not stop the
                                 * series (encode writes the rest) */
    int whole;                  /* 1: all files of the text or none */
};

/*
 * What became of one symbol: what it is, and for the memory and modules
 * sinks its bytes (the caller takes them and frees them with free).
 */
struct Drawn {
    int version;
    int level;
    int width;                  /* modules on a side, without margin */
    int margin;                 /* quiet zone in modules */
    char *data;
    size_t length;
};

/*
 * The outcome of draw_symbols: drawn[0 .. count-1] for the symbols that
 * got to their sink, in order, and every failure in the order it came
 * (at most one per symbol). wrote is 1 when a writer ran, so that the
 * command layer knows whether the module size of the one-cell types
 * took effect. library holds, one after another, the lines that the
 * writers' library printed before the faults that point at them
 * (library_used bytes of it taken): a series of 16 symbols on a full
 * disk has room for libpng's "Write Error" line of each, and more.
 */
constexpr size_t RUN_LIBRARY_ROOM = 1024;

struct Run {
    int count;
    Drawn drawn[MAX_SERIES];
    int wrote;
    int faults;
    Fault fault[MAX_SERIES];
    char library[RUN_LIBRARY_ROOM];
    size_t library_used;
};

/*
 * How a text that does not fit is refused: explained, with what the
 * largest symbol of the settings holds (explain_too_large: render,
 * matrix and batch say so), or plain, as the library's refusal alone
 * (encode, whose message has always been that, and the capacity
 * search's own trials, which must not search again).
 */
enum class TooLarge { plain, explained };

/*
 * Encodes the text with the settings: one symbol, or a series when
 * s->structured is set. With s->boost the level is then raised as far as
 * the text still fits the same version (a series: the same number of
 * symbols). With a logo in s->style the symbol must keep the margin
 * (logo_margin), and -boost takes the highest level at the version that
 * fits and keeps it. Returns an empty Fault with *symbols filled
 * (release_symbols frees it), or the logo's refusal, or the library's
 * refusal (too_large as told says,
 * encode_invalid, encode_nomem, encode_refused) with nothing to free.
 */
Fault make_symbols(const EncodeInput *input, const EncoderSettings *s,
        TooLarge told, Symbols *symbols);
void release_symbols(Symbols *symbols);

/*
 * Hands each symbol in turn to the sink, through the writer of
 * s->filetype for files and memory (take_settings checked the file
 * type; it indexes filetype_table as it stands). A failing symbol stops
 * the walk unless dest->keep_going is set; a lost entry of a series
 * always stops it (encode_entry). Fills *run; release_run frees the bytes that the
 * caller did not take.
 */
void draw_symbols(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run);
void release_run(Run *run);

#endif /* VORNEL_PIPELINE_H */
