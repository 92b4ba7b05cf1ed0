/*
 * pipeline.cpp --
 *
 *	The first step of the symbol pipeline: the one libqrencode call
 *	that the settings select, for one symbol or a series, and the
 *	raising of the level that -boost asks for. draw.cpp hands the
 *	symbols to their sink. Free of Tcl, so that it runs in any thread.
 */

#include <errno.h>
#include <string.h>

#include "capacity.h"
#include "pipeline.h"

/*
 * The ECI header as libqrencode counts it when it checks a version: 4 +
 * 24 bits whatever the designator (it writes 4 + 8 for one below 128).
 */
enum { ECI_HEADER_BITS = 28 };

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
    if (level_number > micro_highest_level(s->version)) {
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
    if (version < 1 || version > QR_TOP_VERSION || input->length <= 0) {
        errno = EINVAL;
        return NULL;
    }
    /* Beside its bytes a symbol holds its headers and the segment's. */
    const int room = (qr_data_codewords(version, level) * 8
            - STRUCTURED_HEADER_BITS - (input->eci != 0 ? ECI_HEADER_BITS : 0)
            - QR_MODE_BITS - qr_byte_count_bits(version)) / 8;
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
 * The failure of a libqrencode call from the errno it left.
 */
static Fault
library_failure(int err)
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
            return library_failure(errno);
        }
        symbols->count = 1;
        symbols->symbol[0] = symbols->single;
        return fault_of(Failure::none);
    }
    symbols->list = encode_series(input, s, level);
    if (symbols->list == NULL) {
        return library_failure(errno);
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
 * 1 when the symbols leave the margin that the style's logo needs (or
 * there is no logo).
 */
static int
keeps_margin(const Symbols *symbols, const EncoderSettings *s)
{
    return s->style == NULL || s->style->logo == NULL
            || !failed(logo_margin(symbols->symbol[0], symbols->level,
                    s->style));
}

/*
 *----------------------------------------------------------------------
 *
 * boost_level --
 *
 *	Raises the level of the symbols in *symbols as far as the text
 *	still fits the same version (a series: as many symbols of its
 *	version), and a logo keeps its margin: each level from H down is
 *	tried until one does.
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
        if (same_size(&trial, symbols) && keeps_margin(&trial, s)) {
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
        TooLarge told, Symbols *symbols)
{
    Fault fault = make_at(input, s, s->version, s->level, symbols);
    if (fault.kind == Failure::too_large && told == TooLarge::explained) {
        return explain_too_large(input, s);
    }
    if (!failed(fault) && s->boost) {
        fault = boost_level(input, s, symbols);
    }
    if (!failed(fault) && s->style != NULL && s->style->logo != NULL) {
        /* A logo is refused for a series and Micro QR Code before this. */
        fault = logo_margin(symbols->symbol[0], symbols->level, s->style);
        if (failed(fault)) {
            release_symbols(symbols);
        }
    }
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
