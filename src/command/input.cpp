/*
 * input.cpp --
 *
 *	What one call of an encoding command works from: the copy of the
 *	settings, the text as libqrencode gets it, and the names of the
 *	files it writes, in the system's form. All of it needs Tcl, and all
 *	of it is ready before the pipeline runs.
 */

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#ifdef _WIN32
#include <wchar.h>
#endif

#include "command.h"

/*
 *----------------------------------------------------------------------
 *
 * take_settings --
 *
 *	Copies the settings under encode_lock; see command.h. The lock is
 *	held only for the copy: the checks read the copy, and the symbol is
 *	made and written from it, so encodes in other threads run at once
 *	and a setter never waits for a file to be written.
 *
 * Results:
 *	An empty Fault, or the contradiction (which encode refuses without
 *	a word), or unknown_type for a file type outside filetype_table.
 *
 * Side effects:
 *	With side_effects, once the version passes its check, stores the
 *	quiet zone in the process settings (note_side_effects).
 *
 *----------------------------------------------------------------------
 */

Fault
take_settings(EncoderSettings *copy, const Overrides *overrides,
        int side_effects)
{
    Tcl_MutexLock(&encode_lock);
    *copy = encoder_settings;
    Tcl_MutexUnlock(&encode_lock);
    if (overrides != NULL) {
        apply_overrides(copy, overrides);
    }
    int refused = 1;
    Failure why = Failure::micro_version;
    if (copy->version > (copy->micro ? MICRO_TOP_VERSION : QR_TOP_VERSION)) {
        why = copy->micro ? Failure::micro_version : Failure::qr_version;
    } else {
        if (side_effects) {
            note_side_effects(copy, NULL);
        }
        if (copy->micro && copy->version == 0) {
            why = Failure::micro_version;
        } else if (copy->micro && copy->structured) {
            why = Failure::micro_structured;
        } else if (copy->eci != ECI_NONE && copy->string_mode == QR_MODE_KANJI) {
            why = Failure::eci_kanji;
        } else if (copy->eci == ECI_UTF8 && copy->micro) {
            why = Failure::eci_micro;
        } else {
            refused = 0;
        }
    }

    if (refused) {
        /* The refusals of the version name it; the others take nothing. */
        return why == Failure::micro_version
                ? fault_with<Failure::micro_version>(copy->version)
                : why == Failure::qr_version
                ? fault_with<Failure::qr_version>(copy->version)
                : fault_of(why);
    }
    /*
     * The one check of the file type, before anything indexes
     * filetype_table with it (the names of the files, the writer, the
     * value); kept in release builds, as no assert would be.
     */
    if ((int) copy->filetype < 0 || (int) copy->filetype >= FILETYPE_COUNT) {
        return fault_of(Failure::unknown_type);
    }
    return fault_of(Failure::none);
}

Fault
check_symbol_settings(const EncoderSettings *s)
{
    /* The levels up to each highest level, as the message names them. */
    static const char *const offered[3] = {"L only", "L and M", "L, M and Q"};
    const int highest = micro_highest_level(s->version);
    if (s->micro && highest >= 0 && s->level > highest
            && s->level < LEVEL_COUNT) {
        return fault_with<Failure::micro_level>(level_letters[s->level],
                s->version, offered[highest]);
    }
    if (s->structured && s->version == 0) {
        return fault_of(Failure::series_version);
    }
    return fault_of(Failure::none);
}

/*
 * The refusal of -colours: a list of kind and colour pairs.
 */
static Fault
take_colours(Tcl_Obj *list, Style *style)
{
    Tcl_Size count;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(NULL, list, &count, &words) != TCL_OK
            || count % 2 != 0) {
        return fault_of(Failure::bad_colours);
    }
    for (Tcl_Size i = 0; i < count; i += 2) {
        const int group = colour_group_named(Tcl_GetString(words[i]));
        if (group == GROUP_NONE) {
            return fault_with<Failure::bad_kind>(Tcl_GetString(words[i]));
        }
        const char *text = Tcl_GetString(words[i + 1]);
        if (parse_colour(text[0] == '#' ? text + 1 : text,
                &style->colour[group]) != 0) {
            return fault_with<Failure::bad_colour>(text,
                    ", with or without a leading #");
        }
        style->named |= 1u << group;
    }
    return fault_of(Failure::none);
}

/*
 * The logos of recent calls, decoded: a ticket printer or a web back end
 * draws thousands of symbols with one logo, and decoding it each time
 * would cost more than drawing a small symbol. An entry is found by its
 * bytes, held by the calls that use it (users) and, when none does,
 * replaced by the least recently used. Logos of more than
 * LOGO_CACHE_BYTES of pixels are decoded for their call alone, so that
 * the cache never keeps more than LOGO_CACHE_ENTRIES of those bytes.
 */
struct LogoEntry {
    unsigned char *png;         /* NULL: an empty entry */
    size_t length;
    Logo logo;
    int users;
    unsigned long long used;    /* logo_clock when last taken */
};

enum { LOGO_CACHE_ENTRIES = 4 };
constexpr size_t LOGO_CACHE_BYTES = 4u << 20;

static LogoEntry logo_cache[LOGO_CACHE_ENTRIES];
static unsigned long long logo_clock;
TCL_DECLARE_MUTEX(logo_lock)

/*
 * The entry of the cache that holds these bytes, taken for a call, or
 * NULL.
 */
static LogoEntry *
cached_logo(const unsigned char *bytes, size_t length)
{
    LogoEntry *found = NULL;
    Tcl_MutexLock(&logo_lock);
    for (LogoEntry &entry : logo_cache) {
        if (entry.png != NULL && entry.length == length
                && memcmp(entry.png, bytes, length) == 0) {
            entry.users++;
            entry.used = ++logo_clock;
            found = &entry;
            break;
        }
    }
    Tcl_MutexUnlock(&logo_lock);
    return found;
}

/*
 * Hands the call's own decoded logo to the cache when it is small enough
 * and an entry is free of users: the call then holds that entry.
 */
static void
keep_logo(CallStyle *call)
{
    if ((size_t) call->logo.width * (size_t) call->logo.height * 4
            > LOGO_CACHE_BYTES) {
        return;
    }
    Tcl_MutexLock(&logo_lock);
    LogoEntry *free_entry = NULL;
    for (LogoEntry &entry : logo_cache) {
        if (entry.users == 0 && (free_entry == NULL || entry.png == NULL
                || (free_entry->png != NULL && entry.used < free_entry->used))) {
            free_entry = &entry;
        }
    }
    LogoEntry old = {};
    if (free_entry != NULL) {
        old = *free_entry;
        free_entry->png = call->png;
        free_entry->length = call->logo.png_length;
        free_entry->logo = call->logo;
        free_entry->users = 1;
        free_entry->used = ++logo_clock;
        call->cached = free_entry;
        call->png = NULL;
        memset(&call->logo, 0, sizeof call->logo);
        call->style.logo = &free_entry->logo;
    }
    Tcl_MutexUnlock(&logo_lock);
    release_logo(&old.logo);
    free(old.png);
}

void
init_style(CallStyle *call)
{
    call->style = Style{};
    memset(&call->logo, 0, sizeof call->logo);
    call->png = NULL;
    call->cached = NULL;
    call->reason[0] = '\0';
}

Fault
take_style(const Overrides *o, EncoderSettings *s, CallStyle *call)
{
    init_style(call);
    const OptionRow rows[] = {ROW_SHAPE, ROW_FINDER, ROW_COLOURS, ROW_LOGO,
            ROW_LOGOSIZE};
    int given = 0;
    for (OptionRow row : rows) {
        given |= o != NULL && o->given[row];
    }
    if (!given) {
        return fault_of(Failure::none);
    }
    Style *style = &call->style;
    style->shape = (Shape) option_number(o, ROW_SHAPE, (int) Shape::square);
    style->finder = (FinderShape) option_number(o, ROW_FINDER,
            (int) FinderShape::square);
    style->logosize = option_real(o, ROW_LOGOSIZE, style->logosize);
    s->style = style;
    Tcl_Obj *colours = option_word(o, ROW_COLOURS);
    if (colours != NULL) {
        Fault fault = take_colours(colours, style);
        if (failed(fault)) {
            return fault;
        }
    }
    Tcl_Obj *logo = option_word(o, ROW_LOGO);
    if (logo == NULL) {
        return fault_of(Failure::none);
    }
    Tcl_Size length = 0;
#if TCL_MAJOR_VERSION >= 9
    const unsigned char *bytes = Tcl_GetBytesFromObj(NULL, logo, &length);
    if (bytes == NULL) {
        return fault_with<Failure::logo_bad>(
                "not a PNG image: the value holds characters that are not bytes");
    }
#else
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(logo, &length);
#endif
    call->cached = cached_logo(bytes, (size_t) length);
    if (call->cached != NULL) {
        style->logo = &call->cached->logo;
        return fault_of(Failure::none);
    }
    call->png = (unsigned char *) malloc(length > 0 ? (size_t) length : 1);
    if (call->png == NULL) {
        return fault_of(Failure::no_memory);
    }
    memcpy(call->png, bytes, (size_t) length);
    Fault fault = decode_logo(call->png, (size_t) length, &call->logo,
            call->reason, sizeof call->reason);
    if (!failed(fault)) {
        style->logo = &call->logo;
        keep_logo(call);
    }
    return fault;
}

void
release_style(CallStyle *call)
{
    if (call->cached != NULL) {
        Tcl_MutexLock(&logo_lock);
        call->cached->users--;
        Tcl_MutexUnlock(&logo_lock);
        call->cached = NULL;
    }
    release_logo(&call->logo);
    free(call->png);
    call->png = NULL;
}

Fault
check_style(const EncoderSettings *s, int drawing)
{
    const Style *style = s->style;
    if (style_plain(style)) {
        return fault_of(Failure::none);
    }
    if (style->logo != NULL && s->micro) {
        return fault_of(Failure::logo_micro);
    }
    if (style->logo != NULL && s->structured) {
        return fault_of(Failure::logo_series);
    }
    if (!drawing) {
        return fault_of(Failure::none);
    }
    const FileType &type = filetype_table[(int) s->filetype];
    if (type.writer == emit_ansi || type.writer == emit_ascii
            || type.writer == emit_utf8) {
        return fault_of(Failure::style_text);
    }
    if (type.writer != emit_png && type.writer != emit_svg
            && type.writer != emit_eps) {
        return fault_with<Failure::style_type>(type.name);
    }
    for (int group = 0; group < GROUP_COUNT; group++) {
        if (style->named >> group & 1) {
            Fault fault = check_contrast(&style->colour[group],
                    &s->background, group);
            if (failed(fault)) {
                return fault;
            }
        }
    }
    return fault_of(Failure::none);
}

/*
 *----------------------------------------------------------------------
 *
 * kanji_form --
 *
 *	Converts text to Shift-JIS, the form libqrencode's Kanji hint
 *	reads, when every character has one. Tcl puts '?' for a missing
 *	character without a word, so the conversion is turned back and
 *	compared with the text.
 *
 * Results:
 *	1 with the bytes in buffers->shiftjis, or 0 when the text has no
 *	Shift-JIS form.
 *
 *----------------------------------------------------------------------
 */

static int
kanji_form(const char *text, InputBuffers *buffers)
{
    Tcl_Encoding shiftjis = Tcl_GetEncoding(NULL, "shiftjis");
    if (shiftjis == NULL) {
        return 0;
    }
    Tcl_UtfToExternalDString(shiftjis, text, -1, &buffers->shiftjis);
    Tcl_ExternalToUtfDString(shiftjis, Tcl_DStringValue(&buffers->shiftjis),
            Tcl_DStringLength(&buffers->shiftjis), &buffers->check);
    Tcl_FreeEncoding(shiftjis);
    return strcmp(Tcl_DStringValue(&buffers->check), text) == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * strict_utf8 --
 *
 *	See command.h. The internal form is not standard UTF-8 (U+0000 is
 *	C0 80, and Tcl 8.6 keeps characters beyond U+FFFF as surrogate
 *	halves, which its utf-8 encoding joins). A string of Tcl 9 or 8.6
 *	can hold a lone surrogate, which has no UTF-8 form: it is refused,
 *	as Tcl 9's own encoding convertto refuses it, instead of putting
 *	bytes into a symbol or a payload that no reader decodes.
 *
 *----------------------------------------------------------------------
 */

long long
strict_utf8(const char *text, Tcl_Size length, Tcl_DString *utf8,
        int *character)
{
    Tcl_Encoding encoding = Tcl_GetEncoding(NULL, "utf-8");
#if TCL_MAJOR_VERSION >= 9
    Tcl_Size error_at = -1;
    int status = Tcl_UtfToExternalDStringEx(NULL, encoding, text, length,
            TCL_ENCODING_PROFILE_STRICT, utf8, &error_at);
    Tcl_FreeEncoding(encoding);
    if (status != TCL_OK) {
        Tcl_UniChar ch = 0;
        if (error_at >= 0 && error_at < length) {
            Tcl_UtfToUniChar(text + error_at, &ch);
        }
        *character = (int) ch;
        return Tcl_NumUtfChars(text, error_at < 0 ? 0 : error_at);
    }
#else
    /*
     * Tcl 8.6 holds a surrogate half as ED A0..BF xx and passes a lone
     * one through its utf-8 conversion; a pair (ED A0..AF xx ED B0..BF
     * xx) it joins into one character. Only a text with an ED byte can
     * hold one, so the walk is for those texts alone.
     */
    const unsigned char *p = (const unsigned char *) text;
    for (const unsigned char *at = (const unsigned char *)
                memchr(p, 0xED, (size_t) length);
            at != NULL && at + 2 < p + length;
            at = (const unsigned char *) memchr(at, 0xED,
                    (size_t) (p + length - at))) {
        if (at[1] < 0xA0 || at[1] > 0xBF || at[2] < 0x80 || at[2] > 0xBF) {
            at += 1;            /* U+D000 to U+D7FF, or no character */
            continue;
        }
        if (at[1] <= 0xAF && at + 5 < p + length && at[3] == 0xED
                && at[4] >= 0xB0 && at[4] <= 0xBF) {
            at += 6;            /* a pair */
            continue;
        }
        Tcl_FreeEncoding(encoding);
        *character = 0xD000 | (at[1] & 0x3F) << 6 | (at[2] & 0x3F);
        return Tcl_NumUtfChars(text, (int) (at - p));
    }
    Tcl_UtfToExternalDString(encoding, text, length, utf8);
    Tcl_FreeEncoding(encoding);
#endif
    return -1;
}

/*
 *----------------------------------------------------------------------
 *
 * latin1_form --
 *
 *	Converts Tcl's internal form of a text to ISO-8859-1 when every
 *	character lies in it (U+0000 to U+00FF), the character set that a
 *	reader assumes for 8-bit data without an ECI header.
 *
 * Results:
 *	-1 with the bytes in buffers->latin1, or the index of the first
 *	character outside it, counted as Tcl's string index counts (on Tcl
 *	8.6 a character beyond U+FFFF is two), with the character in
 *	*character.
 *
 *----------------------------------------------------------------------
 */

static long long
latin1_form(const char *text, Tcl_Size length, InputBuffers *buffers,
        int *character)
{
    const char *end = text + length;
    long long index = 0;
    for (const char *p = text; p < end; index++) {
        Tcl_UniChar ch = 0;
        p += Tcl_UtfToUniChar(p, &ch);
        if ((int) ch > 0xFF) {
            *character = (int) ch;
            return index;
        }
        char byte = (char) (unsigned char) ch;
        Tcl_DStringAppend(&buffers->latin1, &byte, 1);
    }
    return -1;
}

/*
 * The designator of the ECI header that -eci auto puts ahead of a text in
 * Tcl's internal form: 0 (none) when it is all ASCII (U+0000, spelt C0
 * 80, among it), ECI_LATIN1_DESIGNATOR when every character lies in
 * ISO-8859-1, else ECI_UTF8_DESIGNATOR. In the internal form a character
 * beyond U+00FF begins with a byte above C3; any other byte from 80 up
 * (but the C0 80 of U+0000) belongs to a character of U+0080 to U+00FF.
 */
static unsigned int
auto_designator(const char *text, Tcl_Size length)
{
    unsigned int designator = 0;
    for (Tcl_Size i = 0; i < length; i++) {
        const unsigned char byte = (unsigned char) text[i];
        if (byte > 0xC3) {
            return ECI_UTF8_DESIGNATOR;
        }
        if (byte == 0xC0 && i + 1 < length && (unsigned char) text[i + 1] == 0x80) {
            i++;
        } else if (byte >= 0x80) {
            designator = ECI_LATIN1_DESIGNATOR;
        }
    }
    return designator;
}

/*
 * The input for -eci utf8 and auto: one 8-bit segment. utf8: the UTF-8
 * form behind the ECI header of UTF-8. auto: a text of ASCII as it is,
 * without a header (it reads the same in every character set); one within
 * ISO-8859-1 as Latin-1 bytes behind the ECI header of ISO-8859-1, since
 * readers guess the character set of unmarked 8-bit data and misread
 * Latin-1 that way; any other as UTF-8 behind its header. Micro QR Code
 * has no ECI: auto sends a Latin-1 text there without a header (what QR
 * Code assumes, though readers may guess otherwise) and refuses any
 * other. input already holds the UTF-8 form.
 */
static Fault
eci_form(const char *text, Tcl_Size length, const EncoderSettings *s,
        InputBuffers *buffers, EncodeInput *input)
{
    input->segment = 1;
    input->eci = ECI_UTF8_DESIGNATOR;
    if (s->eci != ECI_AUTO) {
        return fault_of(Failure::none);
    }
    const unsigned int designator = auto_designator(text, length);
    if (designator == 0) {
        input->eci = 0;
        return fault_of(Failure::none);
    }
    int character = 0;
    long long outside = latin1_form(text, length, buffers, &character);
    if (outside < 0) {
        input->data = Tcl_DStringValue(&buffers->latin1);
        input->length = (int) Tcl_DStringLength(&buffers->latin1);
        input->eci = s->micro ? 0 : ECI_LATIN1_DESIGNATOR;
    } else if (s->micro) {
        return fault_with<Failure::eci_latin1>(outside, character);
    }
    return fault_of(Failure::none);
}

/*
 * The length in UTF-8 of a text in Tcl's internal form, which spells
 * U+0000 as C0 80 and (in Tcl 8.6) a character beyond U+FFFF as two
 * three-byte halves.
 */
static long long
utf8_length(const char *text, Tcl_Size length)
{
    long long n = length;
    for (const char *c = (const char *) memchr(text, 0xC0, (size_t) length);
            c != NULL && c + 1 < text + length;
            c = (const char *) memchr(c + 2, 0xC0, (size_t) (text + length - c - 2))) {
        if ((unsigned char) c[1] == 0x80) {
            n--;
        }
    }
#if TCL_MAJOR_VERSION < 9
    for (const char *c = (const char *) memchr(text, 0xED, (size_t) length);
            c != NULL && c + 5 < text + length;
            c = (const char *) memchr(c + 3, 0xED, (size_t) (text + length - c - 3))) {
        if ((unsigned char) c[1] >= 0xA0 && (unsigned char) c[1] <= 0xAF
                && (unsigned char) c[3] == 0xED) {
            n -= 2;
        }
    }
#endif
    return n;
}

/*
 * prepare_input's conversion, with a text too long for the settings
 * refused as the library would refuse it (too_large alone).
 */
static Fault
convert_input(Tcl_Obj *text_obj, const EncoderSettings *s,
        InputBuffers *buffers, EncodeInput *input)
{
    Tcl_DStringInit(&buffers->utf8);
    Tcl_DStringInit(&buffers->shiftjis);
    Tcl_DStringInit(&buffers->check);
    Tcl_DStringInit(&buffers->latin1);

    Tcl_Size internal_length;
    const char *text = Tcl_GetStringFromObj(text_obj, &internal_length);

    /*
     * Every conversion keeps at least a third of the internal bytes
     * (three bytes of a half-width katakana become one in Shift-JIS, C0
     * 80 becomes one NUL), so a text this long is refused unconverted.
     */
    const int bytes_only = s->mode_8bit || s->eci != ECI_NONE;
    const long long string_bound = max_input_bytes(s, bytes_only);
    if ((long long) internal_length > 3 * string_bound) {
        /*
         * Refused unconverted, the text is described for
         * explain_too_large as its conversion would have been: data is
         * the internal form (only its ASCII bytes are told apart), length
         * the bytes the symbol would get (its UTF-8 length, or one byte a
         * character when -eci auto would send it as Latin-1), eci the
         * header that -eci would put before it.
         */
        long long bytes = utf8_length(text, internal_length);
        input->eci = s->eci == ECI_NONE ? 0 : ECI_UTF8_DESIGNATOR;
        if (s->eci == ECI_AUTO) {
            input->eci = auto_designator(text, internal_length);
            if (input->eci != ECI_UTF8_DESIGNATOR) {
                bytes = Tcl_NumUtfChars(text, internal_length);
            }
            if (s->micro && input->eci == ECI_LATIN1_DESIGNATOR) {
                input->eci = 0;
            }
        }
        input->data = text;
        input->length = bytes > INT_MAX ? INT_MAX : (int) bytes;
        input->use_data = memchr(text, 0xC0, (size_t) internal_length) != NULL;
        input->hint = (QRencodeMode) s->string_mode;
        input->segment = s->eci != ECI_NONE;
        return fault_of(Failure::too_large);
    }
    int character = 0;
    const long long refused_at = strict_utf8(text, internal_length,
            &buffers->utf8, &character);
    if (refused_at >= 0) {
        return fault_with<Failure::bad_character>(refused_at, character);
    }

    input->data = Tcl_DStringValue(&buffers->utf8);
    input->length = (int) Tcl_DStringLength(&buffers->utf8);
    input->use_data = memchr(input->data, 0, (size_t) input->length) != NULL;
    input->hint = (QRencodeMode) s->string_mode;
    input->segment = 0;
    input->eci = 0;

    if (s->eci != ECI_NONE) {
        Fault fault = eci_form(text, internal_length, s, buffers, input);
        if (failed(fault)) {
            return fault;
        }
    } else if (!input->use_data && !s->mode_8bit
            && input->hint == QR_MODE_KANJI) {
        if (kanji_form(text, buffers)) {
            input->data = Tcl_DStringValue(&buffers->shiftjis);
            input->length = (int) Tcl_DStringLength(&buffers->shiftjis);
        } else {
            input->hint = QR_MODE_8;
        }
    }
    if (input->length > max_input_bytes(s, bytes_only || input->use_data)) {
        return fault_of(Failure::too_large);
    }
    return fault_of(Failure::none);
}

Fault
prepare_input(Tcl_Obj *text_obj, const EncoderSettings *s, TooLarge told,
        InputBuffers *buffers, EncodeInput *input)
{
    Fault fault = convert_input(text_obj, s, buffers, input);
    if (fault.kind == Failure::too_large && told == TooLarge::explained) {
        return explain_too_large(input, s);
    }
    return fault;
}

void
release_input(InputBuffers *buffers)
{
    Tcl_DStringFree(&buffers->utf8);
    Tcl_DStringFree(&buffers->shiftjis);
    Tcl_DStringFree(&buffers->check);
    Tcl_DStringFree(&buffers->latin1);
}

/*
 *----------------------------------------------------------------------
 *
 * native_file_name --
 *
 *	The form of a file name that fopen takes: the bytes Tcl's file
 *	system uses for the same name in this interpreter. Tcl's own open
 *	hands the system the name in the system encoding, as its file
 *	system layer resolves it; fopen gets the same bytes, so the file is
 *	where file exists and open look for it, whatever the locale. Tcl's
 *	internal form spells U+0000 as C0 80, which no system name can
 *	hold. On Windows the native form is the name in UTF-16, which the
 *	output target opens with _wfopen: it is copied whole, with its
 *	two-byte terminator.
 *
 * Results:
 *	A pointer into native (initialised by the caller, who frees it), or
 *	NULL for a name that has no such form, such as one holding U+0000.
 *
 *----------------------------------------------------------------------
 */

static const char *
native_file_name(Tcl_Obj *name, Tcl_DString *native)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(name, &length);
    if (length == 0 || memchr(text, 0xC0, (size_t) length) != NULL) {
        /*
         * The file system layer would take "" as the working directory;
         * a lead byte C0 only ever starts U+0000.
         */
        if (length == 0) {
#ifdef _WIN32
            static const wchar_t empty[1] = {0};
            return (const char *) empty;
#else
            return "";
#endif
        }
        return NULL;
    }
    const char *path = (const char *) Tcl_FSGetNativePath(name);
    if (path == NULL) {
        return NULL;
    }
#ifdef _WIN32
    Tcl_DStringAppend(native, path, (Tcl_Size) ((wcslen((const wchar_t *) path)
            + 1) * sizeof(wchar_t)));
#else
    Tcl_DStringAppend(native, path, -1);
#endif
    return Tcl_DStringValue(native);
}

/*
 *----------------------------------------------------------------------
 *
 * name_files --
 *
 *	See command.h. The suffix of a series name is the format's
 *	(".png", ".txt" ...) as the caller wrote it at the end of filename,
 *	in the caller's case; a name that does not end in it, or is no
 *	longer than it, keeps all of it as the base and gets no suffix. The
 *	whole name is built, however long; a name the system refuses fails
 *	at its open.
 *
 * Side effects:
 *	Fills *files; release_names frees it.
 *
 *----------------------------------------------------------------------
 */

void
name_files(FileNames *files, Tcl_Obj *filename, const FileType &type,
        int count, int series)
{
    files->count = count;
    Tcl_Size base_length;
    const char *base = Tcl_GetStringFromObj(filename, &base_length);
    const Tcl_Size suffix_length = (Tcl_Size) strlen(type.suffix);
    const char *file_suffix = "";
    if (series && base_length > suffix_length
            && strcasecmp(base + base_length - suffix_length, type.suffix) == 0) {
        file_suffix = base + base_length - suffix_length;
        base_length -= suffix_length;
    }
    for (int i = 0; i < count; i++) {
        Tcl_Obj *name = filename;
        if (series) {
            char number[16];
            snprintf(number, sizeof number, "-%02d", i + 1);
            name = Tcl_NewStringObj(base, base_length);
            Tcl_AppendToObj(name, number, -1);
            Tcl_AppendToObj(name, file_suffix, -1);
        }
        Tcl_IncrRefCount(name);
        files->name[i] = name;
        files->names[i] = Tcl_GetString(name);
        Tcl_DStringInit(&files->native_form[i]);
        files->native[i] = strcmp(files->names[i], "-") == 0 && !series ? NULL
                : native_file_name(name, &files->native_form[i]);
    }
}

void
release_names(FileNames *files)
{
    for (int i = 0; i < files->count; i++) {
        Tcl_DStringFree(&files->native_form[i]);
        Tcl_DecrRefCount(files->name[i]);
    }
    files->count = 0;
}

void
note_side_effects(const EncoderSettings *s, const Run *run)
{
    if (run == NULL) {
        Tcl_MutexLock(&encode_lock);
        encoder_settings.quiet_zone = quiet_zone_of(s);
        Tcl_MutexUnlock(&encode_lock);
    } else if (run->wrote && filetype_table[(int) s->filetype].one_cell) {
        Tcl_MutexLock(&encode_lock);
        encoder_settings.size = 1;
        Tcl_MutexUnlock(&encode_lock);
    }
}
