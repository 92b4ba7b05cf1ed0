/*
 * capacity.cpp --
 *
 *	Why a text does not fit: its kind and length, and what the largest
 *	symbol that the settings allow holds of that kind, found by asking
 *	libqrencode (whose capacity tables are its own: a text is refused by
 *	what it does, not by a table here). Free of Tcl.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "capacity.h"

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
 * encodes nothing and fails with ERANGE past MAX_SERIES symbols); bytes
 * behind an ECI header through make_symbols itself, which builds those
 * segments and series on its own.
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
        /* At the level asked for: no -boost, which cannot refuse. */
        EncodeInput in = {text, (int) length, 1, QR_MODE_8, 1, eci};
        EncoderSettings plain = *s;
        plain.boost = 0;
        Symbols trial;
        result = !failed(make_symbols(&in, &plain, TooLarge::plain, &trial));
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
            const int top = QR_TOP_VERSION;
            symbol = kind == BYTES
                    ? QRcode_encodeData((int) length, bytes, top, level)
                    : QRcode_encodeString(text, top, level, hint, 1);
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
capacity(TextKind kind, const EncoderSettings *s, unsigned int eci)
{
    /*
     * By ECI header or none, shape (QR at version 40, Micro, series),
     * kind, level and version.
     */
    static std::mutex lock;
    static long long known[2][3][KINDS][LEVEL_COUNT][QR_TOP_VERSION + 1];
    const int shape = s->structured ? 2 : s->micro ? 1 : 0;
    const int version = shape == 0 ? QR_TOP_VERSION : s->version;
    if (s->level < 0 || s->level >= LEVEL_COUNT || version < 1
            || version > QR_TOP_VERSION) {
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
    /*
     * No symbol of the settings holds more units of any kind than the
     * digits that max_input_bytes bounds a text by.
     */
    long long low = 0, high = max_input_bytes(s, 0) + 1;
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
    const char *counted = kind_units[units == 1][kind];
    const char *level = level_letters[s->level];
    if (s->structured) {
        return fault_with<Failure::too_large_series>(units, counted,
                s->version, most, level);
    }
    if (s->micro) {
        return fault_with<Failure::too_large_micro>(units, counted,
                s->version, most, level);
    }
    return fault_with<Failure::too_large_qr>(units, counted, most, level);
}
