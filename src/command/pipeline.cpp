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
#include "placement.h"

/*
 * The data codewords of every QR Code version (index 1 to 40) at levels
 * L, M, Q and H: what the pieces of a series of 8-bit segments are sized
 * by.
 */
static const short data_codewords[41][4] = {
    {0, 0, 0, 0},
    {19, 16, 13, 9}, {34, 28, 22, 16}, {55, 44, 34, 26}, {80, 64, 48, 36},
    {108, 86, 62, 46}, {136, 108, 76, 60}, {156, 124, 88, 66},
    {194, 154, 110, 86}, {232, 182, 132, 100}, {274, 216, 154, 122},
    {324, 254, 180, 140}, {370, 290, 206, 158}, {428, 334, 244, 180},
    {461, 365, 261, 197}, {523, 415, 295, 223}, {589, 453, 325, 253},
    {647, 507, 367, 283}, {721, 563, 397, 313}, {795, 627, 445, 341},
    {861, 669, 485, 385}, {932, 714, 512, 406}, {1006, 782, 568, 442},
    {1094, 860, 614, 464}, {1174, 914, 664, 514}, {1276, 1000, 718, 538},
    {1370, 1062, 754, 596}, {1468, 1128, 808, 628}, {1531, 1193, 871, 661},
    {1631, 1267, 911, 701}, {1735, 1373, 985, 745}, {1843, 1455, 1033, 793},
    {1955, 1541, 1115, 845}, {2071, 1631, 1171, 901}, {2191, 1725, 1231, 961},
    {2306, 1812, 1286, 986}, {2434, 1914, 1354, 1054}, {2566, 1992, 1426, 1096},
    {2702, 2102, 1502, 1142}, {2812, 2216, 1582, 1222}, {2956, 2334, 1666, 1276},
};

/*
 * The bits of a symbol of a series beside its 8-bit data: the
 * structured-append header (mode, position, count, parity), the
 * segment's mode, and the ECI header as libqrencode counts it when it
 * checks a version: 4 + 24 bits whatever the designator (it writes 4 + 8
 * for one below 128). The segment's count takes 8 bits up to version 9
 * and 16 from version 10.
 */
enum { SERIES_HEADER_BITS = 20, MODE_BITS = 4, ECI_HEADER_BITS = 28 };

/*
 * A libqrencode input object holding bytes as one 8-bit segment, behind
 * the ECI header of designator eci unless that is 0; a Micro QR Code
 * one when micro is set. NULL with errno set by the library.
 */
static QRinput *
segment_input(const unsigned char *bytes, int length, unsigned int eci,
        int version, QRecLevel level, int micro)
{
    QRinput *in = micro ? QRinput_newMQR(version, level)
                        : QRinput_new2(version, level);
    if (in == NULL) {
        return NULL;
    }
    if ((eci != 0 && QRinput_appendECIheader(in, eci) != 0)
            || QRinput_append(in, QR_MODE_8, length, bytes) != 0) {
        int err = errno;
        QRinput_free(in);
        errno = err;
        return NULL;
    }
    return in;
}

/*
 * The symbol of a text as one 8-bit segment; NULL with errno set.
 */
static Symbol *
encode_segment(const EncodeInput *input, int version, QRecLevel level,
        int micro)
{
    QRinput *in = segment_input((const unsigned char *) input->data,
            input->length, input->eci, version, level, micro);
    if (in == NULL) {
        return NULL;
    }
    Symbol *symbol = QRcode_encodeInput(in);
    int err = errno;
    QRinput_free(in);
    errno = err;
    return symbol;
}

/*
 *----------------------------------------------------------------------
 *
 * encode_symbol --
 *
 *	Makes the one libqrencode call for a single symbol at the version
 *	and level given, and holds a Micro QR Code symbol to the version
 *	asked for.
 *
 * Results:
 *	The symbol, or NULL with errno set: ERANGE when the text does not
 *	fit, EINVAL for a refused argument, ENOMEM when memory ran out.
 *
 *----------------------------------------------------------------------
 */

static Symbol *
encode_symbol(const EncodeInput *input, const EncoderSettings *s,
        int version, int level_number)
{
    QRecLevel level = (QRecLevel) level_number;
    const unsigned char *bytes = (const unsigned char *) input->data;

    if (!s->micro) {
        if (input->segment) {
            return encode_segment(input, version, level, 0);
        }
        return (s->mode_8bit || input->use_data)
                ? QRcode_encodeData(input->length, bytes, version, level)
                : QRcode_encodeString(input->data, version, level,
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
    if (level_number > highest_level[s->version]) {
        errno = EINVAL;
        return NULL;
    }
    errno = 0;
    Symbol *symbol = input->segment
            ? encode_segment(input, s->version, level, 1)
            : (s->mode_8bit || input->use_data)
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
 *----------------------------------------------------------------------
 *
 * segment_series --
 *
 *	A series of symbols of the version, each holding a piece of the
 *	text as one 8-bit segment behind its own ECI header. libqrencode's
 *	own split puts the header in the first symbol only and does not
 *	count its bits there, which makes that symbol a version larger than
 *	the rest; here every piece is as long as its symbol holds, and a
 *	piece of UTF-8 ends on a whole character, so that each symbol reads
 *	as text on its own and the series reads as the whole text. The
 *	parity is that of all the text's bytes.
 *
 * Results:
 *	The list, or NULL with errno set: ERANGE when more than MAX_SERIES
 *	symbols would be needed (or a character does not fit one), EINVAL
 *	for version 0 or an empty text, ENOMEM.
 *
 *----------------------------------------------------------------------
 */

static SymbolList *
segment_series(const EncodeInput *input, int version, QRecLevel level)
{
    if (version < 1 || version > 40 || input->length <= 0) {
        errno = EINVAL;
        return NULL;
    }
    const int count_bits = version < 10 ? 8 : 16;
    const int room = (data_codewords[version][level] * 8 - SERIES_HEADER_BITS
            - (input->eci != 0 ? ECI_HEADER_BITS : 0) - MODE_BITS
            - count_bits) / 8;
    const unsigned char *bytes = (const unsigned char *) input->data;
    const int utf8 = input->eci == ECI_UTF8_DESIGNATOR;

    unsigned char parity = 0;
    for (int i = 0; i < input->length; i++) {
        parity ^= bytes[i];
    }
    QRinput_Struct *series = QRinput_Struct_new();
    if (series == NULL) {
        return NULL;
    }
    int err = 0;
    int pieces = 0;
    for (int at = 0; at < input->length && err == 0; pieces++) {
        int n = input->length - at < room ? input->length - at : room;
        while (utf8 && n > 0 && at + n < input->length
                && (bytes[at + n] & 0xC0) == 0x80) {
            n--;        /* not inside a character */
        }
        if (n <= 0 || pieces == MAX_SERIES) {
            err = ERANGE;
            break;
        }
        QRinput *piece = segment_input(bytes + at, n, input->eci, version,
                level, 0);
        if (piece == NULL) {
            err = errno;
        } else if (QRinput_Struct_appendInput(series, piece) < 0) {
            err = errno;
            QRinput_free(piece);
        }
        at += n;
    }
    SymbolList *list = NULL;
    if (err == 0) {
        QRinput_Struct_setParity(series, parity);
        if (QRinput_Struct_insertStructuredAppendHeaders(series) != 0) {
            err = errno;
        } else {
            list = QRcode_encodeInputStructured(series);
            err = list == NULL ? errno : 0;
        }
    }
    QRinput_Struct_free(series);
    errno = err;
    return list;
}

/*
 * The structured libqrencode call at the level given: the list, or NULL
 * with errno set by the library.
 */
static SymbolList *
encode_series(const EncodeInput *input, const EncoderSettings *s,
        int level_number)
{
    QRecLevel level = (QRecLevel) level_number;

    if (input->segment) {
        return segment_series(input, s->version, level);
    }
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

/*
 * The symbols of the text at the version (a single QR Code symbol: the
 * smallest to try) and level given, in *symbols (emptied first).
 */
static Fault
make_at(const EncodeInput *input, const EncoderSettings *s, int version,
        int level, Symbols *symbols)
{
    memset(symbols, 0, sizeof *symbols);
    symbols->level = level;
    if (!s->structured) {
        symbols->single = encode_symbol(input, s, version, level);
        if (symbols->single == NULL) {
            return refusal(errno);
        }
        symbols->count = 1;
        symbols->symbol[0] = symbols->single;
        return fault_of(Failure::none);
    }
    symbols->list = encode_series(input, s, level);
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
 * Whether two encodings of a text are alike in size: as many symbols,
 * each of the same version (a lost entry of a series is never alike).
 */
static int
same_size(const Symbols *a, const Symbols *b)
{
    if (a->count != b->count) {
        return 0;
    }
    for (int i = 0; i < a->count; i++) {
        if (a->symbol[i] == NULL || b->symbol[i] == NULL
                || a->symbol[i]->version != b->symbol[i]->version) {
            return 0;
        }
    }
    return 1;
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
    if (n == 0 || s->mode_8bit || input->use_data || input->segment) {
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
fits(TextKind kind, long long count, const EncoderSettings *s,
        unsigned int eci)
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
    if (eci != 0) {
        /* Bytes behind an ECI header: the pipeline's own path. */
        EncodeInput in = {text, (int) length, 1, QR_MODE_8, 1, eci};
        Symbols trial;
        result = !failed(make_at(&in, s, s->version, s->level, &trial));
        if (result) {
            release_symbols(&trial);
        }
    } else if (s->structured) {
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
 * boost_level --
 *
 *	Raises the level of the symbols in *symbols as far as the text
 *	still fits the same version (a series: as many symbols of its
 *	version): each level from H down is tried until one fits.
 *
 * Results:
 *	An empty Fault with *symbols at the highest level that fits (the
 *	level they had when none above does), or encode_nomem when memory
 *	ran out, with *symbols released.
 *
 *----------------------------------------------------------------------
 */

static Fault
boost_level(const EncodeInput *input, const EncoderSettings *s,
        Symbols *symbols)
{
    const int version = s->structured ? s->version : symbols->symbol[0]->version;
    for (int level = QR_ECLEVEL_H; level > symbols->level; level--) {
        Symbols trial;
        Fault fault = make_at(input, s, version, level, &trial);
        if (failed(fault)) {
            if (fault.kind == Failure::encode_nomem) {
                release_symbols(symbols);
                return fault;
            }
            continue;
        }
        if (same_size(&trial, symbols)) {
            release_symbols(symbols);
            *symbols = trial;
            return fault_of(Failure::none);
        }
        release_symbols(&trial);
    }
    return fault_of(Failure::none);
}

Fault
make_symbols(const EncodeInput *input, const EncoderSettings *s,
        Symbols *symbols)
{
    Fault fault = make_at(input, s, s->version, s->level, symbols);
    if (failed(fault) || !s->boost) {
        return fault;
    }
    return boost_level(input, s, symbols);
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
capacity(TextKind kind, const EncoderSettings *s, unsigned int eci)
{
    /*
     * By ECI header or none, shape (QR at version 40, Micro, series),
     * kind, level and version.
     */
    static std::mutex lock;
    static long long known[2][3][KINDS][4][41];
    const int shape = s->structured ? 2 : s->micro ? 1 : 0;
    const int version = shape == 0 ? 40 : s->version;
    if (s->level < 0 || s->level > 3 || version < 1 || version > 40) {
        return -1;
    }
    /* A capacity is kept plus one: 0 is one not known yet. */
    long long &kept = known[eci != 0][shape][kind][s->level][version];
    {
        std::lock_guard<std::mutex> hold(lock);
        if (kept > 0) {
            return kept - 1;
        }
    }
    /* 7089 digits fill the largest symbol; a series holds 16 of them. */
    long long low = 0, high = s->structured ? 16 * 7089 + 1 : 7090;
    while (high - low > 1) {
        long long middle = low + (high - low) / 2;
        if (fits(kind, middle, s, eci)) {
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
    if (fits(kind, low + 1, s, eci) || errno == ENOMEM) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(lock);
    kept = low + 1;
    return low;
}

Fault
explain_too_large(const EncodeInput *input, const EncoderSettings *s)
{
    long long units;
    TextKind kind = text_kind(input, s, &units);
    long long most = capacity(kind, s, input->segment ? input->eci : 0);
    if (most < 0 || units <= most) {
        /*
         * No capacity to tell, or one that the text is within: a series
         * with ECI cuts UTF-8 only between characters, and a character
         * may be longer than what one of its symbols holds.
         */
        return fault_of(Failure::too_large, ERANGE);
    }
    Fault fault = fault_of(s->structured ? Failure::too_large_series
            : s->micro ? Failure::too_large_micro : Failure::too_large_qr);
    fault.text[0] = kind_units[units == 1][kind];
    fault.text[1] = level_letters[s->level];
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
 *	Hands symbol i, of the level given, to the sink: its modules, or
 *	the writer of the file type with the symbol's geometry.
 *
 * Results:
 *	An empty Fault with *drawn filled, or the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_one(const Symbol *symbol, int i, int level, const EncoderSettings *s,
        const Destination *dest, Placement *placement, Drawn *drawn,
        int *wrote)
{
    const Geometry geometry = symbol_geometry(symbol, s);
    memset(drawn, 0, sizeof *drawn);
    drawn->version = symbol->version;
    drawn->level = level;
    drawn->width = symbol->width;
    drawn->margin = geometry.quiet_zone;

    if (dest->sink == Sink::modules) {
        return module_bytes(symbol, &drawn->data, &drawn->length) == 0
                ? fault_of(Failure::none) : fault_of(Failure::no_memory);
    }

    const FileType &type = filetype_table[(int) s->filetype];
    Output out;
    if (dest->sink == Sink::memory) {
        output_init_memory(&out);
    } else {
        output_init_file(&out, dest->names[i], dest->native[i]);
        out.placement = placement;
    }
    *wrote = 1;
    Fault fault = type.writer(symbol, &geometry, s, type.variant, &out);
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
 * Walks the symbols; see draw_symbols. With placements, symbol i is
 * written as placement[i] says.
 */
static void
walk(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Placement placement[], Run *run)
{
    for (int i = 0; i < symbols->count; i++) {
        if (symbols->symbol[i] == NULL) {
            run->fault[run->faults++] = fault_of(Failure::encode_entry);
            return;
        }
        Drawn drawn;
        Fault fault = draw_one(symbols->symbol[i], i, symbols->level, s, dest,
                placement != NULL ? &placement[i] : NULL, &drawn, &run->wrote);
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
 *	Writes the files of a text whole or not at all. What is at every
 *	name is looked at first, so that a name that cannot be written
 *	fails the text before anything is written; then every symbol is
 *	written (a new file under a temporary name, or through a FIFO or
 *	device), and only then do all take their names, in one short step
 *	that puts every name back as it was when one fails.
 *
 *----------------------------------------------------------------------
 */

static void
draw_whole(const Symbols *symbols, const EncoderSettings *s,
        const Destination *dest, Run *run)
{
    Placement placement[MAX_SERIES];
    int found = 0;
    while (found < symbols->count) {
        Fault fault = find_target(dest->names[found], dest->native[found],
                &placement[found]);
        found++;
        if (failed(fault)) {
            run->fault[run->faults++] = fault;
            break;
        }
    }
    if (run->faults == 0) {
        walk(symbols, s, dest, placement, run);
    }
    if (run->faults == 0) {
        Fault fault = place_files(placement, symbols->count);
        if (failed(fault)) {
            run->fault[run->faults++] = fault;
        }
    }
    for (int i = 0; i < found; i++) {
        drop_placement(&placement[i], run->faults == 0);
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
        walk(symbols, s, dest, NULL, run);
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
