/*
 * pipeline.cpp --
 *
 *	The symbol pipeline: the one libqrencode call that the settings
 *	select, and the walk that hands each symbol of the result to its
 *	sink through the writer of the file type. Free of Tcl, so that it
 *	runs in any thread.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "pipeline.h"

/*
 *----------------------------------------------------------------------
 *
 * encode_symbol --
 *
 *	Makes the one libqrencode call for a single symbol, and holds a
 *	Micro QR Code symbol to the version asked for.
 *
 * Results:
 *	The symbol, or NULL with errno set: ERANGE when the text does not
 *	fit, EINVAL for a refused argument, ENOMEM when memory ran out.
 *
 *----------------------------------------------------------------------
 */

static Symbol *
encode_symbol(const EncodeInput *input, const EncoderSettings *s)
{
    QRecLevel level = (QRecLevel) s->level;
    const unsigned char *bytes = (const unsigned char *) input->data;

    if (!s->micro) {
        return (s->mode_8bit || input->use_data)
                ? QRcode_encodeData(input->length, bytes, s->version, level)
                : QRcode_encodeString(input->data, s->version, level,
                        input->hint, s->casesensitive);
    }

    /*
     * A Micro QR Code version is exact, but libqrencode takes it as the
     * smallest to try and moves up to M4 when the text or the level does
     * not fit. A level the version lacks is refused here; a symbol of
     * another version means the text was too large for this one.
     */
    static const int highest_level[5] = {
        -1, QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_M, QR_ECLEVEL_Q
    };
    if (s->level > highest_level[s->version]) {
        errno = EINVAL;
        return NULL;
    }
    errno = 0;
    Symbol *symbol = (s->mode_8bit || input->use_data)
            ? QRcode_encodeDataMQR(input->length, bytes, s->version, level)
            : QRcode_encodeStringMQR(input->data, s->version, level,
                    input->hint, s->casesensitive);
    if (symbol != NULL && symbol->version != s->version) {
        /* The attempt at the asked version left its reason in errno. */
        int err = errno == ENOMEM ? ENOMEM : ERANGE;
        QRcode_free(symbol);
        errno = err;
        return NULL;
    }
    return symbol;
}

/*
 * The structured libqrencode call: the list, or NULL with errno set by
 * the library.
 */
static SymbolList *
encode_series(const EncodeInput *input, const EncoderSettings *s)
{
    QRecLevel level = (QRecLevel) s->level;

    if (s->mode_8bit || input->use_data) {
        return QRcode_encodeDataStructured(input->length,
                (const unsigned char *) input->data, s->version, level);
    }
    return QRcode_encodeStringStructured(input->data, s->version, level,
            input->hint, s->casesensitive);
}

/*
 * The failure of a library call from the errno it left.
 */
static Fault
refusal(int err)
{
    switch (err) {
    case ERANGE:
        return fault_of(Failure::too_large, err);
    case EINVAL:
        return fault_of(Failure::encode_invalid, err);
    case ENOMEM:
        return fault_of(Failure::encode_nomem, err);
    default:
        return fault_of(Failure::encode_refused, err);
    }
}

Fault
make_symbols(const EncodeInput *input, const EncoderSettings *s,
        Symbols *symbols)
{
    memset(symbols, 0, sizeof *symbols);
    if (!s->structured) {
        symbols->single = encode_symbol(input, s);
        if (symbols->single == NULL) {
            return refusal(errno);
        }
        symbols->count = 1;
        symbols->symbol[0] = symbols->single;
        return fault_of(Failure::none);
    }
    symbols->list = encode_series(input, s);
    if (symbols->list == NULL) {
        return refusal(errno);
    }
    for (SymbolList *entry = symbols->list;
            entry != NULL && symbols->count < MAX_SERIES; entry = entry->next) {
        symbols->symbol[symbols->count++] = entry->code;
    }
    return fault_of(Failure::none);
}

/*
 * The kinds of text whose capacity is told: all digits, all of the
 * alphanumeric set, all Kanji in Shift-JIS, anything else as bytes.
 */
enum TextKind { DIGITS, ALPHANUMERIC, KANJI, BYTES, KINDS };

static const char *const kind_units[2][KINDS] = {
    {"digits", "alphanumeric characters", "Kanji", "bytes"},
    {"digit", "alphanumeric character", "Kanji", "byte"}
};

/*
 * The kind of a text as libqrencode gets it, and its length in that
 * kind's units.
 */
static TextKind
text_kind(const EncodeInput *input, const EncoderSettings *s, long long *units)
{
    const unsigned char *p = (const unsigned char *) input->data;
    const int n = input->length;
    *units = n;
    if (n == 0 || s->mode_8bit || input->use_data) {
        return BYTES;
    }
    if (input->hint == QR_MODE_KANJI) {
        /* Shift-JIS: Kanji mode takes 8140-9FFC and E040-EBBF. */
        int kanji = n % 2 == 0;
        for (int i = 0; kanji && i < n; i += 2) {
            unsigned int code = (unsigned int) p[i] << 8 | p[i + 1];
            kanji = (code >= 0x8140 && code <= 0x9ffc)
                    || (code >= 0xe040 && code <= 0xebbf);
        }
        if (kanji) {
            *units = n / 2;
            return KANJI;
        }
        return BYTES;
    }
    static const char alphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    int digits = 1, letters = 1;
    for (int i = 0; i < n && letters; i++) {
        int c = p[i];
        if (!s->casesensitive && c >= 'a' && c <= 'z') {
            c -= 'a' - 'A';
        }
        digits = digits && c >= '0' && c <= '9';
        letters = c != 0 && strchr(alphanumeric, c) != NULL;
    }
    return digits ? DIGITS : letters ? ALPHANUMERIC : BYTES;
}

/*
 * Whether count units of a text of one kind fit the settings: the same
 * library calls as make_symbols for one symbol of version 40 or of the
 * Micro QR Code version; for a series libqrencode's split alone (it
 * encodes nothing and fails with ERANGE past 16 symbols).
 */
static int
fits(TextKind kind, long long count, const EncoderSettings *s)
{
    static const char sample[KINDS][3] = {"1", "A", "\x88\x9f", "~"};
    const size_t unit = kind == KANJI ? 2 : 1;
    const size_t length = (size_t) count * unit;
    char *text = (char *) malloc(length + 1);
    if (text == NULL) {
        errno = ENOMEM;
        return 0;
    }
    for (size_t i = 0; i < length; i += unit) {
        memcpy(text + i, sample[kind], unit);
    }
    text[length] = '\0';
    const QRecLevel level = (QRecLevel) s->level;
    const QRencodeMode hint = kind == KANJI ? QR_MODE_KANJI : QR_MODE_8;
    const unsigned char *bytes = (const unsigned char *) text;
    int result = 0;
    errno = 0;
    if (s->structured) {
        static const QRencodeMode modes[KINDS] = {
            QR_MODE_NUM, QR_MODE_AN, QR_MODE_KANJI, QR_MODE_8
        };
        QRinput *input = QRinput_new2(s->version, level);
        if (input != NULL && QRinput_append(input, modes[kind], (int) length,
                bytes) == 0) {
            QRinput_Struct *series = QRinput_splitQRinputToStruct(input);
            result = series != NULL;
            if (series != NULL) {
                QRinput_Struct_free(series);
            }
        }
        if (input != NULL) {
            QRinput_free(input);
        }
    } else {
        Symbol *symbol;
        if (s->micro) {
            symbol = kind == BYTES
                    ? QRcode_encodeDataMQR((int) length, bytes, s->version, level)
                    : QRcode_encodeStringMQR(text, s->version, level, hint, 1);
        } else {
            symbol = kind == BYTES
                    ? QRcode_encodeData((int) length, bytes, 40, level)
                    : QRcode_encodeString(text, 40, level, hint, 1);
        }
        result = symbol != NULL && (!s->micro || symbol->version == s->version);
        if (symbol != NULL) {
            QRcode_free(symbol);
        }
    }
    const int err = errno;
    free(text);
    errno = err;
    return result;
}

/*
 *----------------------------------------------------------------------
 *
 * capacity --
 *
 *	The most units of a kind that the settings hold, found by a binary
 *	search over what libqrencode takes (its capacity tables are its
 *	own) and kept for the rest of the process: it is looked for only
 *	once a text was refused, and a refusal costs a search once per
 *	kind, level and version.
 *
 * Results:
 *	The capacity, or -1 when memory ran out while searching.
 *
 *----------------------------------------------------------------------
 */

static long long
capacity(TextKind kind, const EncoderSettings *s)
{
    /* By kind, level and version: QR (version 40), Micro, series. */
    static std::mutex lock;
    static long long known[3][KINDS][4][41];
    static int ready;
    const int shape = s->structured ? 2 : s->micro ? 1 : 0;
    const int version = shape == 0 ? 40 : s->version;
    if (s->level < 0 || s->level > 3 || version < 1 || version > 40) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!ready) {
            for (auto &a : known) for (auto &b : a) for (auto &c : b) for (auto &d : c) {
                d = -1;
            }
            ready = 1;
        }
        if (known[shape][kind][s->level][version] >= 0) {
            return known[shape][kind][s->level][version];
        }
    }
    /* 7089 digits fill the largest symbol; a series holds 16 of them. */
    long long low = 0, high = s->structured ? 16 * 7089 + 1 : 7090;
    while (high - low > 1) {
        long long middle = low + (high - low) / 2;
        if (fits(kind, middle, s)) {
            low = middle;
        } else if (errno == ENOMEM) {
            return -1;
        } else {
            high = middle;
        }
    }
    /*
     * Memory that ran out inside the library can pass for a text that
     * does not fit (a Micro QR Code symbol then comes out larger): what
     * one more unit does is asked again, and an answer that differs is
     * not kept.
     */
    if (fits(kind, low + 1, s) || errno == ENOMEM) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(lock);
    known[shape][kind][s->level][version] = low;
    return low;
}

Fault
explain_too_large(const EncodeInput *input, const EncoderSettings *s)
{
    static const char *const letters[4] = {"L", "M", "Q", "H"};
    long long units;
    TextKind kind = text_kind(input, s, &units);
    long long most = capacity(kind, s);
    if (most < 0) {
        return fault_of(Failure::too_large, ERANGE);
    }
    Fault fault = fault_of(s->structured ? Failure::too_large_series
            : s->micro ? Failure::too_large_micro : Failure::too_large_qr);
    fault.text[0] = kind_units[units == 1][kind];
    fault.text[1] = letters[s->level];
    int n = 0;
    fault.number[n++] = units;
    if (s->micro || s->structured) {
        fault.number[n++] = s->version;
    }
    fault.number[n] = most;
    return fault;
}

void
release_symbols(Symbols *symbols)
{
    if (symbols->single != NULL) {
        QRcode_free(symbols->single);
    }
    if (symbols->list != NULL) {
        QRcode_List_free(symbols->list);
    }
    memset(symbols, 0, sizeof *symbols);
}

/*
 * The modules of a symbol as width × width bytes '0' and '1' in *data.
 * 0, or 1 when memory ran out.
 */
static int
module_bytes(const Symbol *symbol, char **data, size_t *length)
{
    const size_t count = (size_t) symbol->width * (size_t) symbol->width;
    char *bytes = (char *) malloc(count);
    if (bytes == NULL) {
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        bytes[i] = (char) ('0' + (symbol->data[i] & 1));
    }
    *data = bytes;
    *length = count;
    return 0;
}

/*
 *----------------------------------------------------------------------
 *
 * draw_one --
 *
 *	Hands symbol i to the sink.
 *
 * Results:
 *	An empty Fault with *drawn filled, or the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_one(const Symbol *symbol, int i, const EncoderSettings *s,
        const Destination *dest, const char *native, Drawn *drawn, int *wrote)
{
    memset(drawn, 0, sizeof *drawn);
    drawn->version = symbol->version;
    drawn->level = s->level;
    drawn->width = symbol->width;
    drawn->margin = s->quiet_zone;

    if (dest->sink == Sink::modules) {
        return module_bytes(symbol, &drawn->data, &drawn->length) == 0
                ? fault_of(Failure::none) : fault_of(Failure::no_memory);
    }

    const FileType &type = filetype_table[(int) s->filetype];
    Output out;
    if (dest->sink == Sink::memory) {
        output_init_memory(&out);
    } else {
        output_init_file(&out, dest->names[i], native);
        out.exclusive = dest->whole;
    }
    *wrote = 1;
    Fault fault = type.writer(symbol, s, type.variant, &out);
    if (failed(fault) || dest->sink != Sink::memory) {
        release_output(&out);
        return fault;
    }
    /* The buffer goes to the caller as it stands. */
    drawn->data = out.data;
    drawn->length = out.length;
    return fault;
}

/*
 * Walks the symbols; see draw_symbols. native[i] is the name that
 * symbol i is opened as.
 */
static void
walk(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, const char *const native[], Run *run)
{
    for (int i = 0; i < symbols->count; i++) {
        if (symbols->symbol[i] == NULL) {
            run->fault[run->faults++] = fault_of(Failure::encode_entry);
            return;
        }
        Drawn drawn;
        Fault fault = draw_one(symbols->symbol[i], i, s, dest,
                native != NULL ? native[i] : NULL, &drawn, &run->wrote);
        if (failed(fault)) {
            run->fault[run->faults++] = fault;
            if (!dest->keep_going) {
                return;
            }
            continue;
        }
        run->drawn[run->count++] = drawn;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * draw_whole --
 *
 *	Writes the files of a text whole or not at all: each symbol to a
 *	temporary name beside its own (a file that did not exist, so that
 *	nothing else is written through), and once all are written each is
 *	put in the place of its name. The first failure stops the walk and
 *	every file made is removed, those already put in place included.
 *
 *----------------------------------------------------------------------
 */

static void
draw_whole(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run)
{
    char *temporary[MAX_SERIES] = {NULL};
    int made = 0;
    for (; made < symbols->count; made++) {
        if (dest->native[made] == NULL) {
            continue;   /* no such name: its open fails and says so */
        }
        temporary[made] = temporary_name(dest->native[made]);
        if (temporary[made] == NULL) {
            run->fault[run->faults++] = fault_of(Failure::no_memory);
            break;
        }
    }
    if (run->faults == 0) {
        walk(symbols, s, dest, temporary, run);
    }
    int placed = 0;
    for (; run->faults == 0 && placed < symbols->count; placed++) {
        if (replace_file(temporary[placed], dest->native[placed]) != 0) {
            Fault fault = fault_of(Failure::write_file, errno);
            fault.text[0] = dest->names[placed];
            run->fault[run->faults++] = fault;
            break;
        }
    }
    for (int i = 0; i < symbols->count; i++) {
        if (run->faults != 0 && temporary[i] != NULL) {
            remove_file(i < placed ? dest->native[i] : temporary[i]);
        }
        free(temporary[i]);
    }
}

void
draw_symbols(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run)
{
    memset(run, 0, sizeof *run);
    if ((int) s->filetype < 0 || (int) s->filetype >= FILETYPE_COUNT) {
        run->fault[run->faults++] = fault_of(Failure::unknown_type);
        return;
    }
    if (dest->sink == Sink::files && dest->whole) {
        draw_whole(symbols, s, dest, run);
    } else {
        walk(symbols, s, dest, dest->sink == Sink::files ? dest->native : NULL,
                run);
    }
}

void
release_run(Run *run)
{
    for (int i = 0; i < run->count; i++) {
        free(run->drawn[i].data);
        run->drawn[i].data = NULL;
    }
}
