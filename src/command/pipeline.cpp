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

#include "pipeline.h"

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
 *	Hands symbol i, of the level given, to the sink.
 *
 * Results:
 *	An empty Fault with *drawn filled, or the failure.
 *
 *----------------------------------------------------------------------
 */

static Fault
draw_one(const Symbol *symbol, int i, int level, const EncoderSettings *s,
        const Destination *dest, const char *native, Drawn *drawn, int *wrote)
{
    memset(drawn, 0, sizeof *drawn);
    drawn->version = symbol->version;
    drawn->level = level;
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
        Fault fault = draw_one(symbols->symbol[i], i, symbols->level, s, dest,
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
