/*
 * commands.cpp --
 *
 *	libFuzzer target for the eighteen qrencode commands: the twelve
 *	setters, encode, render, matrix, settings, batch and payload, with
 *	every per-call option and every payload kind's options. One Tcl interpreter is created at start-up and the
 *	package initialised in it with Vornel_Init; every input is decoded
 *	into a short sequence of command calls made with Tcl_EvalObjv. The
 *	settings are put back to their initial values (through the setters)
 *	before each input, so an input always behaves the same.
 *
 *	Beside the sanitizers, the target keeps a model of the settings
 *	record and checks each call against it: return code, interpreter
 *	result (usage message, Tcl's integer message, or empty), every field
 *	afterwards, and for encode the cases that must fail (conflicting
 *	settings, empty text, a file that cannot be opened or written) and
 *	the file that a success must leave. For render, matrix and batch it
 *	keeps a model of their options (which names and values they take,
 *	what they refuse with which code, the range a refused integer
 *	names) and of the settings checks after them, checks the shape of a
 *	value (a PNG, an SVG, EPS, a module dict with the version's width, a
 *	list per series or batch), that -errorcode is {VORNEL CODE message}
 *	with the message as the result, that the settings change only as a
 *	render without options changes them, and that a batch with names
 *	leaves no temporary file. A mismatch prints the call and aborts.
 *
 *	All files are written in a scratch directory made at start-up (the
 *	process works in it while an input runs). File names come from a
 *	fixed list; "-" is never used, so standard output stays quiet. Run with
 *	-close_fd_mask=3 to keep the package's messages on standard error out
 *	of the fuzzer's log; the target's own reports go to a copy of
 *	standard error taken before libFuzzer closes it.
 *
 *	Input format (bytes read from the front; a missing byte reads as 0):
 *
 *	  call*            at most MAX_CALLS calls
 *	  call   = cmd arity arg*
 *	  cmd    : byte % 21; 0..11 the setters in registration order
 *	           (set8bit_mode, setcasesensitive, setkanji, setmicro, setdpi,
 *	           setlevel, setsize, setstructured, setfiletype, setversion,
 *	           setforeground, setbackground), 12..13 encode, 14..15
 *	           render, 16 matrix, 17 settings, 18..19 batch (19: a
 *	           command of word_commands when there is one, with words
 *	           drawn at random), 20 payload (see run_payload)
 *	  for the setters and encode:
 *	  arity  : byte % 16; 0 no argument, 1 one fewer than the command
 *	           takes, 2 one more (at most 3), anything else the right count
 *	  arg    : kind byte followed by what the generator of that argument
 *	           position reads (see the gen_* functions)
 *	  for render, matrix and batch (see run_option_command):
 *	  shape  : byte; bits 0..2 (mod 5) the number of option pairs, bit 3 drops the
 *	           last word, bits 4..5 (batch) the number of texts, bits 6..7
 *	           (batch) no names, as many names or one too few
 *	  option : name (gen_option_name) and value (gen_option_value)
 *	  then the text (render, matrix) or the texts and names (batch)
 *	  for settings: one byte, odd for a stray argument
 *	  for payload: kind byte (% 9: the kinds in the manual's order, 8 one
 *	           it does not know), shape byte (% 9 option pairs; bit 4 a
 *	           lone number for tel; bit 5 drops the last value), then per
 *	           pair a field byte (its row % the kind's fields; 255 an
 *	           option the kind does not take) and the value (see
 *	           gen_payload_value)
 *
 *	Environment: VORNEL_FUZZ_TRACE=1 prints every call as it is made.
 */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <ctype.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "command.h"

extern "C" int Vornel_Init(Tcl_Interp *interp);

enum { MAX_CALLS = 8, MAX_TEXT = 512 };

static Tcl_Interp *interp;
static int report_fd = 2;
static bool trace;

/*
 * The commands, their usage words and how their argument is read.
 */
enum class Kind { flag, kanji, dpi, level, size, version, filetype, colour, encode };

struct Command {
    const char *name;
    const char *usage;          /* NULL: left to the implementation */
    Kind kind;
    int EncoderSettings::*field;
};

static const Command commands[13] = {
    {"qrencode::set8bit_mode", "setup_8bit_mode", Kind::flag, &EncoderSettings::mode_8bit},
    {"qrencode::setcasesensitive", "casesensitive", Kind::flag, &EncoderSettings::casesensitive},
    {"qrencode::setkanji", "setup_kanji_mode", Kind::kanji, &EncoderSettings::string_mode},
    {"qrencode::setmicro", "micro", Kind::flag, &EncoderSettings::micro},
    {"qrencode::setdpi", "dpi", Kind::dpi, &EncoderSettings::dpi},
    {"qrencode::setlevel", "level", Kind::level, &EncoderSettings::level},
    {"qrencode::setsize", "size", Kind::size, &EncoderSettings::size},
    {"qrencode::setstructured", "structured", Kind::flag, &EncoderSettings::structured},
    {"qrencode::setfiletype", "filetype", Kind::filetype, NULL},
    {"qrencode::setversion", "version", Kind::version, &EncoderSettings::version},
    {"qrencode::setforeground", NULL, Kind::colour, NULL},
    {"qrencode::setbackground", NULL, Kind::colour, NULL},
    {"qrencode::encode", "string filename", Kind::encode, NULL},
};

static Tcl_Obj *command_names[13];

/*
 * The initial settings record.
 */
static const EncoderSettings initial_settings = {
    0, 0, 0, 0, 1, QR_MODE_8, 0, filetype::png, 3, 4, 72,
    {0, 0, 0, 255}, {255, 255, 255, 255},
};

/* What the settings should hold now. */
static EncoderSettings model;

/* The calls of the current input, for reports. */
static std::vector<std::string> history;

/*
 *----------------------------------------------------------------------
 * Reports.
 *----------------------------------------------------------------------
 */

static void
report(const char *format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) {
        ssize_t written = write(report_fd, buffer,
                (size_t) n < sizeof buffer ? (size_t) n : sizeof buffer - 1);
        (void) written;
    }
}

/* Tcl-ish quoting of arbitrary bytes for the reports. */
static std::string
quote(const char *bytes, size_t length)
{
    std::string out = "\"";
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char) bytes[i];
        if (c == '"' || c == '\\' || c == '$' || c == '[') {
            out += '\\';
            out += (char) c;
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char) c;
        }
    }
    if (out.size() > 80) {
        /* Long texts: keep the report readable. */
        out = out.substr(0, 80) + "...(" + std::to_string(length) + " bytes)";
    }
    return out + "\"";
}

static std::string
describe(int objc, Tcl_Obj *const objv[])
{
    std::string out;
    for (int i = 0; i < objc; i++) {
        Tcl_Size length;
        const char *bytes = Tcl_GetStringFromObj(objv[i], &length);
        if (i > 0) {
            out += ' ';
        }
        out += i == 0 ? std::string(bytes) : quote(bytes, (size_t) length);
    }
    return out;
}

static std::string
settings_text(const EncoderSettings &s)
{
    char buffer[512];
    snprintf(buffer, sizeof buffer,
            "version %d level %d micro %d mode_8bit %d casesensitive %d "
            "string_mode %d structured %d filetype %d size %d quiet_zone %d "
            "dpi %d fg %u,%u,%u,%u bg %u,%u,%u,%u",
            s.version, s.level, s.micro, s.mode_8bit, s.casesensitive,
            s.string_mode, s.structured, (int) s.filetype, s.size,
            s.quiet_zone, s.dpi, s.foreground.red, s.foreground.green,
            s.foreground.blue, s.foreground.alpha, s.background.red,
            s.background.green, s.background.blue, s.background.alpha);
    return buffer;
}

[[noreturn]] static void
violation(const std::string &call, int code, const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    report("\n*** qrencode command contract broken: %s\n", buffer);
    report("  calls of this input:\n");
    for (const std::string &line : history) {
        report("    %s\n", line.c_str());
    }
    report("  failing call: %s\n  code %d, result %s\n", call.c_str(), code,
            quote(Tcl_GetStringResult(interp),
                    strlen(Tcl_GetStringResult(interp))).c_str());
    report("  expected settings: %s\n", settings_text(model).c_str());
    report("  actual settings:   %s\n",
            settings_text(encoder_settings).c_str());
    abort();
}

/*
 *----------------------------------------------------------------------
 * Reading the input.
 *----------------------------------------------------------------------
 */

struct Reader {
    const uint8_t *p;
    size_t n;

    uint8_t byte()
    {
        if (n == 0) {
            return 0;
        }
        n--;
        return *p++;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            v |= (uint32_t) byte() << (8 * i);
        }
        return v;
    }
    uint64_t u64()
    {
        return (uint64_t) u32() | ((uint64_t) u32() << 32);
    }
    /* A length 0..MAX_TEXT from two bytes. */
    size_t length()
    {
        return (size_t) (byte() | (byte() << 8)) % (MAX_TEXT + 1);
    }
    /* Up to count bytes, fewer when the input ends. */
    std::string bytes(size_t count)
    {
        if (count > n) {
            count = n;
        }
        std::string s((const char *) p, count);
        p += count;
        n -= count;
        return s;
    }
};

/*
 *----------------------------------------------------------------------
 * Argument generators. Each reads a kind byte and then its payload.
 *----------------------------------------------------------------------
 */

static Tcl_Encoding encodings[8];
/*
 * Tcl 9.0's UTF-16 decoder corrupts memory on malformed input (a plain
 * Tcl loop of encoding convertfrom utf-16 over random bytes crashes
 * tclsh9.0); the package itself never decodes UTF-16, so on Tcl 9 the
 * harness makes its texts through another encoding instead.
 */
static const char *const encoding_names[8] = {
    "identity", "utf-8", "iso8859-1", "shiftjis", "euc-jp", "cp1252",
#if TCL_MAJOR_VERSION >= 9
    "cp437",
#else
    "unicode",
#endif
    "ascii"
};

static Tcl_Obj *
external_to_obj(Tcl_Encoding encoding, const std::string &bytes)
{
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(encoding, bytes.data(), (int) bytes.size(), &ds);
    Tcl_Obj *obj = Tcl_NewStringObj(Tcl_DStringValue(&ds),
            Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
}

static void
append_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += (char) cp;
    } else if (cp < 0x800) {
        out += (char) (0xc0 | (cp >> 6));
        out += (char) (0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += (char) (0xe0 | (cp >> 12));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    } else {
        out += (char) (0xf0 | (cp >> 18));
        out += (char) (0x80 | ((cp >> 12) & 0x3f));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    }
}

/*
 * A text: kind % 11 selects printable ASCII, digits, the alphanumeric
 * set, a byte array, bytes through one of several encodings (identity
 * keeps raw, possibly malformed bytes), Shift-JIS Kanji, code points of
 * all planes, UCS-2 units (lone surrogates and U+0000 included), the
 * empty text, or a long repetition of one character.
 */
static Tcl_Obj *
gen_text(Reader &r)
{
    static const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    static const uint32_t repeated[] = {
        0xe9, 0x6f22, 0x0, 0x1f600, 0xff, 0x3042, 0xd800, 0x7f
    };
    uint8_t kind = r.byte() % 11;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        std::string s = r.bytes(r.length());
        /* Bytes already in the set stay as they are. */
        for (char &c : s) {
            unsigned char b = (unsigned char) c;
            if (kind == 0 && (b < 0x20 || b > 0x7e)) {
                c = (char) (0x20 + b % 95);
            } else if (kind == 1 && (b < '0' || b > '9')) {
                c = (char) ('0' + b % 10);
            } else if (kind == 2 && (b == 0 || strchr(alnum, b) == NULL)) {
                c = alnum[b % (sizeof alnum - 1)];
            }
        }
        return Tcl_NewStringObj(s.data(), (int) s.size());
    }
    case 3: {
        std::string s = r.bytes(r.length());
        return Tcl_NewByteArrayObj((const unsigned char *) s.data(),
                (int) s.size());
    }
    case 4: {
        Tcl_Encoding encoding = encodings[r.byte() % 8];
        return external_to_obj(encoding, r.bytes(r.length()));
    }
    case 5: {
        std::string pairs = r.bytes(r.length() & ~(size_t) 1), sjis;
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            uint8_t a = (uint8_t) pairs[i], b = (uint8_t) pairs[i + 1];
            if (a < 0x10) {
                sjis += (char) (0x20 + b % 95);
                continue;
            }
            uint8_t lead = (a & 1) ? (uint8_t) (0x81 + a % 0x1f)
                                   : (uint8_t) (0xe0 + a % 0x0b);
            uint8_t trail = (uint8_t) (0x40 + b % 0xbd);
            if (trail == 0x7f) {
                trail = 0x80;
            }
            sjis += (char) lead;
            sjis += (char) trail;
        }
        return external_to_obj(encodings[3], sjis);
    }
    case 6: {
        std::string raw = r.bytes(r.length()), utf8;
        for (size_t i = 0; i + 2 < raw.size(); i += 3) {
            uint32_t v = (uint8_t) raw[i] | ((uint8_t) raw[i + 1] << 8)
                    | ((uint32_t) (uint8_t) raw[i + 2] << 16);
            append_utf8(utf8, v % 0x110000);
        }
        return external_to_obj(encodings[1], utf8);
    }
    case 7: {
        std::string raw = r.bytes(r.length());
        std::vector<Tcl_UniChar> units;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            units.push_back((Tcl_UniChar) ((uint8_t) raw[i]
                    | ((uint8_t) raw[i + 1] << 8)));
        }
        return Tcl_NewUnicodeObj(units.empty() ? NULL : units.data(),
                (int) units.size());
    }
    case 8:
        return Tcl_NewObj();
    case 9: {
        char c = (char) (0x20 + r.byte() % 95);
        size_t count = r.length();
        return Tcl_NewStringObj(std::string(count, c).data(), (int) count);
    }
    default: {
        std::string one, utf8;
        append_utf8(one, repeated[r.byte() % 8]);
        size_t count = r.length();
        for (size_t i = 0; i < count; i++) {
            utf8 += one;
        }
        return external_to_obj(encodings[1], utf8);
    }
    }
}

static const char *const int_texts[] = {
    "0x10", "0X7", " 3 ", "+5", "-0", "007", "0o17", "0b101", "1e3", "2.5",
    "", "abc", "2147483647", "-2147483648", "2147483648", "4294967295",
    "4294967296", "-4294967295", "99999999999999999999", "true", " ",
    "3 4", "\xd9\xa3", "0d12", "41", "-1", "5\xc0\x80", "0x7fffffff",
};

/*
 * An integer argument for the setters other than setsize: kind % 8
 * selects a small integer -2..45 (three ways in eight), any 32-bit
 * integer, an integer-like text, a 64-bit integer, a text, or a small
 * integer as a string.
 */
static Tcl_Obj *
gen_int(Reader &r)
{
    switch (r.byte() % 8) {
    case 3:
        return Tcl_NewIntObj((int) r.u32());
    case 4: {
        const char *text = int_texts[r.byte() % (sizeof int_texts / sizeof *int_texts)];
        return Tcl_NewStringObj(text, -1);
    }
    case 5:
        return Tcl_NewWideIntObj((Tcl_WideInt) r.u64());
    case 6:
        return gen_text(r);
    case 7:
        return Tcl_NewStringObj(std::to_string(r.byte() % 48 - 2).c_str(), -1);
    default:
        return Tcl_NewIntObj(r.byte() % 48 - 2);
    }
}

/*
 * The module-size argument. The harness only offers sizes that keep one
 * encode fast: 1 to 8, values that no writer takes (0, negatives, texts
 * that are no int) and values of 100000 and more, which make every PNG
 * side exceed libpng's limit while the SVG and EPS text stays small. A
 * size like 30000 would make a PNG of gigabytes: a valid but useless
 * input for a fuzzer, not a different behaviour of the command. An
 * option's value can still be such a number (a text, "1025"):
 * run_option_command makes no call with one.
 */
static Tcl_Obj *
gen_size(Reader &r)
{
    static const char *const texts[] = {
        "abc", "", "3.0", "0x4", " 2", "4294967296", "99999999999999999999",
        "-0", "true", "0", "-1", "2147483647", "-2147483648", "100000",
        "4294967295"
    };
    switch (r.byte() % 8) {
    case 4:
        return Tcl_NewStringObj(texts[r.byte() % (sizeof texts / sizeof *texts)], -1);
    case 5:
        return Tcl_NewIntObj(100000 + (int) (r.u32() % (uint32_t) (INT_MAX - 100000)));
    case 6:
        return Tcl_NewIntObj(-(int) (r.u32() % (uint32_t) INT_MAX));
    case 7:
        return Tcl_NewStringObj(std::to_string(r.byte() % 8 + 1).c_str(), -1);
    default:
        return Tcl_NewIntObj(r.byte() % 8 + 1);
    }
}

/*
 * A file type name: one of the nine with a case mask, one with a small
 * change, or a text.
 */
static Tcl_Obj *
gen_filetype(Reader &r)
{
    uint8_t kind = r.byte() % 4;
    if (kind == 3) {
        return gen_text(r);
    }
    std::string name = filetype_table[r.byte() % FILETYPE_COUNT].name;
    uint8_t mask = r.byte();
    for (size_t i = 0; i < name.size(); i++) {
        if ((mask & (1u << (i % 8))) && name[i] >= 'a' && name[i] <= 'z') {
            name[i] = (char) (name[i] - 'a' + 'A');
        }
    }
    if (kind == 2) {
        switch (mask % 6) {
        case 0: name += ' '; break;
        case 1: name = ' ' + name; break;
        case 2: name.pop_back(); break;
        case 3: name += "\xc0\x80"; break;
        case 4: name += 'i'; break;
        default: name += "256"; break;
        }
    }
    return Tcl_NewStringObj(name.data(), (int) name.size());
}

/*
 * A colour text: 6 or 8 hexadecimal digits of either case, digits of
 * another count, a valid text with one character replaced (white space,
 * signs, 0x, non-ASCII, Tcl's NUL), texts that a scanf %x would take, or
 * a text.
 */
static Tcl_Obj *
gen_colour(Reader &r)
{
    static const char hex[] = "0123456789abcdefABCDEF";
    static const char *const replacements[] = {
        " ", "\t", "+", "-", "x", "X", "g", "G", "\xc3\xa9", "\xc0\x80",
        "\n", "0x", "", "\xd9\xa3", "\xef\xbc\x91", "%"
    };
    static const char *const odd_texts[] = {
        "0x1234", " 12345", "+f+f+f", "-1-1-1", "ff ff ff", "FFFFFF",
        "00ff0080", "fff", "ff00001", "ffffff00", "", "0X0X0X", " \tffff",
        "1 2 3 4 ", "-f-f-f-f", "0xff0xff", "ff000", "+0+0+0+0", "\xc0\x80" "12345"
    };
    uint8_t kind = r.byte() % 5;
    if (kind == 4) {
        return gen_text(r);
    }
    if (kind == 3) {
        return Tcl_NewStringObj(odd_texts[r.byte() % (sizeof odd_texts / sizeof *odd_texts)], -1);
    }
    uint8_t b = r.byte();
    size_t length = kind == 1 ? b % 11 : (b & 1) ? 8 : 6;
    std::string text;
    for (size_t i = 0; i < length; i++) {
        text += hex[r.byte() % (sizeof hex - 1)];
    }
    if (kind == 2) {
        size_t at = r.byte() % length;
        text.replace(at, 1, replacements[r.byte() % (sizeof replacements / sizeof *replacements)]);
    }
    return Tcl_NewStringObj(text.data(), (int) text.size());
}

/*
 * File names. An open that must fail (no such directory, a directory, an
 * empty name, a name too long, a name holding U+0000) and /dev/full
 * (which takes nothing) are
 * marked; "nodir/" is the file nodir, as Tcl's own open takes it. No
 * name is "-" and every name that can be created lies in the scratch
 * directory.
 */
static const std::string long_name(300, 'n');
static const std::string long_png = std::string(250, 'p') + ".png";

struct FileName {
    std::string name;
    bool single_fails;          /* open or write fails for one symbol */
    bool series_fails;          /* open fails for a series file */
};

static std::vector<FileName> file_names;

static void
make_file_names()
{
    file_names = {
        {"out.png", false, false}, {"out.svg", false, false},
        {"out.eps", false, false}, {"out.txt", false, false},
        {"OUT.PNG", false, false}, {"out", false, false},
        {"x.Svg", false, false}, {".png", false, false},
        {"png", false, false}, {"a.b.eps", false, false},
        {"sp ace.png", false, false}, {"\xc3\xbc.png", false, false},
        {"--", false, false}, {"-x", false, false},
        {"nul\xc0\x80.txt", true, true},
        {long_png, false, true},
        {"", true, false}, {"nodir/x.png", true, true},
        {"nodir/", false, true}, {".", true, false}, {"..", true, false},
        {long_name, true, true}, {"/dev/full", true, false},
    };
}

static const FileName &
gen_filename(Reader &r, bool structured)
{
    const FileName &chosen = file_names[r.byte() % file_names.size()];
    if (structured && chosen.name[0] == '/') {
        /* A series of /dev/full would create /dev/full-01. */
        return file_names[0];
    }
    return chosen;
}

/*
 *----------------------------------------------------------------------
 * Checks.
 *----------------------------------------------------------------------
 */

static bool
same_colour(const Colour &a, const Colour &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue
            && a.alpha == b.alpha;
}

static void
check_settings(const std::string &call, int code)
{
    const EncoderSettings &s = encoder_settings;
    const EncoderSettings &m = model;
    if (s.version != m.version || s.level != m.level || s.micro != m.micro
            || s.mode_8bit != m.mode_8bit
            || s.casesensitive != m.casesensitive
            || s.string_mode != m.string_mode
            || s.structured != m.structured || s.filetype != m.filetype
            || s.size != m.size || s.quiet_zone != m.quiet_zone
            || s.dpi != m.dpi || !same_colour(s.foreground, m.foreground)
            || !same_colour(s.background, m.background)) {
        violation(call, code, "settings differ from the expected ones");
    }
}

static void
expect_result(const std::string &call, int code, int want_code,
        const char *want_result)
{
    const char *result = Tcl_GetStringResult(interp);
    if (code != want_code) {
        violation(call, code, "return code %d, expected %d", code, want_code);
    }
    if (want_result != NULL && strcmp(result, want_result) != 0) {
        violation(call, code, "result differs, expected %s",
                quote(want_result, strlen(want_result)).c_str());
    }
}

static std::string
usage_message(const Command &command)
{
    return std::string("wrong # args: should be \"") + command.name + " "
            + (command.usage ? command.usage : "");
}

static int
hex_value(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

static bool
valid_colour(const char *text, Colour *colour)
{
    size_t length = strlen(text);
    if (length != 6 && length != 8) {
        return false;
    }
    unsigned int channel[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < length; i += 2) {
        int high = hex_value(text[i]);
        int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        channel[i / 2] = (unsigned int) (high * 16 + low);
    }
    *colour = Colour{channel[0], channel[1], channel[2], channel[3]};
    return true;
}

static const char *
model_suffix(filetype type)
{
    switch (type) {
    case filetype::png: return ".png";
    case filetype::eps: return ".eps";
    case filetype::svg: return ".svg";
    case filetype::svgpath: return ".svg";
    case filetype::pdf: return ".pdf";
    case filetype::xbm: return ".xbm";
    case filetype::pbm: return ".pbm";
    default: return ".txt";
    }
}

/* The name of the first file of a series written for name. */
static std::string
first_series_file(const std::string &name, filetype type)
{
    const char *suffix = model_suffix(type);
    size_t n = strlen(suffix);
    if (name.size() > n
            && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) {
        return name.substr(0, name.size() - n) + "-01"
                + name.substr(name.size() - n);
    }
    return name + "-01";
}

static bool
in_scratch(const std::string &name)
{
    return !name.empty() && name[0] != '/' && name.find('/') == std::string::npos
            && name != "." && name != ".." && name.size() < 255;
}

/* The first bytes of a file, or "" when it cannot be read. */
static std::string
file_head(const std::string &name, size_t count)
{
    FILE *f = fopen(name.c_str(), "rb");
    if (f == NULL) {
        return "";
    }
    std::string head(count, '\0');
    size_t got = fread(&head[0], 1, count, f);
    fclose(f);
    head.resize(got);
    return head;
}

static bool
exists(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

/* The highest error-correction level of each Micro QR Code version. */
static const int model_micro_top[5] = {-1, 0, 1, 1, 2};

/*
 * The side in the IHDR chunk of a PNG that an encode wrote: the symbol
 * width plus the quiet zone on both sides, times size. A Micro QR Code
 * symbol has exactly the version asked for; a QR Code symbol at least
 * that version.
 */
static void
check_png_side(const std::string &call, int code, const std::string &head,
        const EncoderSettings &s)
{
    if (head.size() < 24) {
        violation(call, code, "PNG shorter than its IHDR chunk");
    }
    const unsigned char *h = (const unsigned char *) head.data();
    uint32_t width = (uint32_t) h[16] << 24 | h[17] << 16 | h[18] << 8 | h[19];
    uint32_t height = (uint32_t) h[20] << 24 | h[21] << 16 | h[22] << 8 | h[23];
    if (width != height || s.size <= 0 || width % (uint32_t) s.size != 0) {
        violation(call, code, "PNG of %u x %u pixels for size %d", width,
                height, s.size);
    }
    long modules = (long) (width / (uint32_t) s.size) - 2L * s.quiet_zone;
    bool ok;
    if (s.micro) {
        ok = modules == 2L * s.version + 9;
    } else {
        long version = (modules - 17) / 4;
        ok = modules >= 21 && (modules - 17) % 4 == 0 && version <= 40
                && version >= (s.version > 0 ? s.version : 1);
    }
    if (!ok) {
        violation(call, code, "PNG side %u: a symbol of %ld modules for "
                "version %d (micro %d, quiet zone %d, size %d)", width,
                modules, s.version, s.micro, s.quiet_zone, s.size);
    }
}

/*
 *----------------------------------------------------------------------
 * Calls.
 *----------------------------------------------------------------------
 */

static int
invoke(int objc, Tcl_Obj **objv, std::string &call)
{
    for (int i = 0; i < objc; i++) {
        Tcl_IncrRefCount(objv[i]);
    }
    call = describe(objc, objv);
    history.push_back(call);
    if (trace) {
        report("vornel-fuzz: %s\n", call.c_str());
    }
    Tcl_ResetResult(interp);
    int code = Tcl_EvalObjv(interp, objc, objv, 0);
    return code;
}

static void
release(int objc, Tcl_Obj **objv)
{
    for (int i = 0; i < objc; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
    Tcl_ResetResult(interp);
}

static void
run_setter(const Command &command, int objc, Tcl_Obj **objv)
{
    /* What the setter must do, worked out before it runs. */
    int want_code = TCL_OK;
    std::string want_result;
    bool check_result = true;
    EncoderSettings next = model;

    if (objc != 2) {
        want_code = TCL_ERROR;
        want_result = usage_message(command);
        check_result = command.usage != NULL;
    } else if (command.kind == Kind::filetype) {
        const char *name = Tcl_GetString(objv[1]);
        next.filetype = filetype::png;
        for (int i = 0; i < FILETYPE_COUNT; i++) {
            if (strcasecmp(name, filetype_table[i].name) == 0) {
                next.filetype = (filetype) i;
                break;
            }
        }
    } else if (command.kind == Kind::colour) {
        Colour parsed;
        Colour &field = strstr(command.name, "foreground") ? next.foreground
                                                            : next.background;
        if (valid_colour(Tcl_GetString(objv[1]), &parsed)) {
            field = parsed;
        } else {
            want_code = TCL_ERROR;
        }
    } else {
        int n;
        if (Tcl_GetIntFromObj(NULL, objv[1], &n) != TCL_OK) {
            want_code = TCL_ERROR;
            check_result = false;       /* Tcl's own message */
        } else {
            int &field = next.*command.field;
            switch (command.kind) {
            case Kind::flag: field = n > 0; break;
            case Kind::kanji: field = n > 0 ? QR_MODE_KANJI : QR_MODE_8; break;
            case Kind::dpi: field = n > 0 ? n : 720; break;
            case Kind::level: field = n >= 0 && n <= 3 ? n : 0; break;
            case Kind::size:
                if (n > 0) {
                    field = n;
                } else {
                    want_code = TCL_ERROR;
                }
                break;
            case Kind::version:
                if (n >= 0 && n <= (model.micro ? 4 : 40)) {
                    field = n;
                } else {
                    want_code = TCL_ERROR;
                }
                break;
            default:
                break;
            }
        }
    }

    std::string call;
    int code = invoke(objc, objv, call);
    if (objc != 2) {
        std::string result = Tcl_GetStringResult(interp);
        if (code != TCL_ERROR || result.compare(0, want_result.size(),
                    want_result) != 0
                || (check_result && result != want_result + "\"")) {
            violation(call, code, "expected the usage message %s\"",
                    want_result.c_str());
        }
    } else if (check_result) {
        expect_result(call, code, want_code, "");
    } else {
        expect_result(call, code, want_code, NULL);
        if (Tcl_GetStringResult(interp)[0] == '\0') {
            violation(call, code, "a non-integer left no message");
        }
    }
    model = next;
    check_settings(call, code);
    release(objc, objv);
}

static void
run_encode(int objc, Tcl_Obj **objv, const FileName *file)
{
    EncoderSettings next = model;
    bool must_fail = false;
    bool silent = false;                /* fails before anything is written */
    std::string output;                 /* file a success must leave */

    if (objc == 3) {
        const EncoderSettings &m = model;
        /* The whole string counts, raw NUL bytes of its form included. */
        Tcl_Size text_length;
        Tcl_GetStringFromObj(objv[1], &text_length);
        if (m.version > (m.micro ? 4 : 40)) {
            must_fail = silent = true;
        } else {
            next.quiet_zone = m.micro ? 2 : 4;
            if (m.micro && (m.version == 0 || m.structured)) {
                must_fail = silent = true;
            } else if (text_length == 0) {
                must_fail = true;       /* the library refuses it */
            } else if (m.micro && m.level > model_micro_top[m.version]) {
                must_fail = true;       /* a level the version lacks */
            } else if (m.structured) {
                must_fail = m.version == 0 || file->series_fails;
            } else {
                must_fail = file->single_fails;
            }
        }
        if (m.structured) {
            output = first_series_file(file->name, m.filetype);
        } else {
            output = file->name;
        }
        if (!in_scratch(output)) {
            output.clear();
        } else {
            unlink(output.c_str());
        }
    }

    std::string call;
    int code = invoke(objc, objv, call);
    if (objc != 3) {
        expect_result(call, code, TCL_ERROR,
                "wrong # args: should be \"qrencode::encode string filename\"");
    } else {
        expect_result(call, code, must_fail ? TCL_ERROR : code, "");
        if (code != TCL_OK && code != TCL_ERROR) {
            violation(call, code, "return code is neither TCL_OK nor TCL_ERROR");
        }
        if (silent && !output.empty() && exists(output)) {
            violation(call, code, "a refused encode created %s", output.c_str());
        }
        if (code == TCL_OK && !output.empty()) {
            std::string head = file_head(output, 24);
            const char *magic = model.filetype == filetype::png ? "\x89PNG\r\n\x1a\n"
                    : model.filetype == filetype::svg ? "<?xml"
                    : model.filetype == filetype::eps ? "%!PS-Adobe"
                    : model.filetype == filetype::pdf ? "%PDF-1.4\n"
                    : model.filetype == filetype::xbm ? "#define qrcode_width "
                    : model.filetype == filetype::pbm ? "P4\n" : "";
            if (head.empty() || head.compare(0, strlen(magic), magic) != 0) {
                violation(call, code, "success left no %s file %s",
                        filetype_table[(int) model.filetype].name, output.c_str());
            }
            if (model.filetype == filetype::png) {
                check_png_side(call, code, head, next);
            }
        }
        /* The ANSI and ASCII writers set size to 1 when they run. */
        filetype t = model.filetype;
        if ((t == filetype::ansi || t == filetype::ansi256
                    || t == filetype::ascii || t == filetype::asciii)
                && encoder_settings.size == 1) {
            next.size = 1;
        }
    }
    model = next;
    check_settings(call, code);
    release(objc, objv);
}

/*
 *----------------------------------------------------------------------
 * render, matrix, settings and batch: their options and their model.
 *----------------------------------------------------------------------
 */

enum { FOR_R = 1, FOR_M = 2, FOR_B = 4 };

/*
 * The model of the per-call options: name, what the value is, the
 * commands that take it, the range of an integer.
 */
enum class Takes { type, size, integer, level, boolean, colour, eci, progress, failures };

struct ModelOption {
    const char *name;
    Takes takes;
    long long low, high;
    int commands;
    int setter;                 /* 1: a process setting has a setter */
};

static const ModelOption model_options[] = {
    {"-type", Takes::type, 0, 0, 7, 1},
    {"-size", Takes::size, 1, INT_MAX, 7, 1},
    {"-dpi", Takes::integer, 1, INT_MAX, 7, 1},
    {"-level", Takes::level, 0, 3, 7, 1},
    {"-version", Takes::integer, 0, 40, 7, 1},
    {"-micro", Takes::boolean, 0, 1, 7, 1},
    {"-eightbit", Takes::boolean, 0, 1, 7, 1},
    {"-kanji", Takes::boolean, 0, 1, 7, 1},
    {"-casesensitive", Takes::boolean, 0, 1, 7, 1},
    {"-structured", Takes::boolean, 0, 1, 7, 1},
    {"-foreground", Takes::colour, 0, 0, 7, 1},
    {"-background", Takes::colour, 0, 0, 7, 1},
    {"-margin", Takes::integer, 0, 64, 7, 0},
    {"-eci", Takes::eci, 0, 0, 7, 0},
    {"-boost", Takes::boolean, 0, 1, 7, 0},
    {"-datauri", Takes::boolean, 0, 1, FOR_R | FOR_B, 0},
    {"-jobs", Takes::integer, 1, 1024, FOR_B, 0},
    {"-progress", Takes::progress, 0, 0, FOR_B, 0},
    {"-failures", Takes::failures, 0, 0, FOR_B, 0},
};
enum { MODEL_OPTIONS = sizeof model_options / sizeof model_options[0] };

/*
 * An option name: one of the table in full or as a prefix, in another
 * case, or a name no command takes.
 */
static Tcl_Obj *
gen_option_name(Reader &r)
{
    static const char *const odd[] = {"-bogus", "-", "--", "-s", "-c", "-e", "x", "-TYPE"};
    uint8_t kind = r.byte();
    std::string name = model_options[r.byte() % MODEL_OPTIONS].name;
    switch (kind % 8) {
    case 5: {
        size_t keep = 2 + r.byte() % (name.size() - 1);
        name.resize(keep < name.size() ? keep : name.size());
        break;
    }
    case 6:
        name[1] = (char) (name[1] - 'a' + 'A');
        break;
    case 7:
        name = odd[r.byte() % (sizeof odd / sizeof *odd)];
        break;
    default:
        break;
    }
    return Tcl_NewStringObj(name.data(), (int) name.size());
}

/*
 * The option of the table that name stands for in a command: the whole
 * name, a prefix of exactly one, or a prefix of several of which exactly
 * one has a setter (the options without one came later and do not take
 * away a prefix that named an older one); else NULL.
 */
static const ModelOption *
resolve_option(const char *name, int command)
{
    const ModelOption *found = NULL, *settled = NULL;
    int prefixes = 0, settlers = 0;
    size_t length = strlen(name);
    for (const ModelOption &option : model_options) {
        if (!(option.commands & command)) {
            continue;
        }
        if (strcmp(option.name, name) == 0) {
            return &option;
        }
        if (length > 0 && strncmp(option.name, name, length) == 0) {
            found = &option;
            prefixes++;
            if (option.setter) {
                settled = &option;
                settlers++;
            }
        }
    }
    if (prefixes == 1) {
        return found;
    }
    return prefixes > 1 && settlers == 1 ? settled : NULL;
}

/*
 * A value for the option name stands for (a text when it stands for
 * none): integers that wrap in an int and past 64 bits among them, the
 * level letters in either case, booleans, colours with or without #.
 */
static Tcl_Obj *
gen_option_value(Reader &r, const ModelOption *option)
{
    static const char *const wide[] = {
        "4294967297", "-2147483649", "2147483648", "99999999999999999999",
        "-99999999999999999999", "0x7fffffff", "1025", "0", "-1", " 3 ", "1e3",
        "4294967298"
    };
    static const char *const levels[] = {
        "0", "1", "2", "3", "L", "m", "Q", "h", "4", "-1", "LL", "", " L", "0x2"
    };
    static const char *const booleans[] = {
        "1", "0", "yes", "no", "true", "off", "On", "maybe", "", "2", "1x"
    };
    static const char *const progress[] = {
        "list", "apply {{done total} {}}", "apply {args {return -code break}}",
        "error boom", "", "apply {args {return -code continue}}"
    };
    static const char *const failures[] = {"::fuzz_failures", "fuzz_failures"};
    static const char *const eci[] = {"none", "utf8", "auto", "UTF8", "Auto", "latin1", ""};
    if (option == NULL || r.byte() % 16 == 0) {
        return gen_text(r);
    }
    switch (option->takes) {
    case Takes::type:
        return gen_filetype(r);
    case Takes::size:
        return r.byte() % 4 == 0
                ? Tcl_NewStringObj(wide[r.byte() % (sizeof wide / sizeof *wide)], -1)
                : gen_size(r);
    case Takes::integer: {
        uint8_t kind = r.byte() % 4;
        if (kind == 0) {
            return Tcl_NewStringObj(wide[r.byte() % (sizeof wide / sizeof *wide)], -1);
        }
        if (option->high == 1024) {
            return Tcl_NewIntObj(1 + r.byte() % 3);     /* -jobs: few workers */
        }
        return kind == 1 ? gen_int(r) : Tcl_NewIntObj(r.byte() % 42);
    }
    case Takes::level:
        return Tcl_NewStringObj(levels[r.byte() % (sizeof levels / sizeof *levels)], -1);
    case Takes::boolean:
        return Tcl_NewStringObj(booleans[r.byte() % (sizeof booleans / sizeof *booleans)], -1);
    case Takes::colour: {
        Tcl_Obj *colour = gen_colour(r);
        if (r.byte() % 2) {
            Tcl_Obj *hashed = Tcl_NewStringObj("#", 1);
            Tcl_AppendObjToObj(hashed, colour);
            Tcl_DecrRefCount(colour);
            return hashed;
        }
        return colour;
    }
    case Takes::eci:
        return Tcl_NewStringObj(eci[r.byte() % (sizeof eci / sizeof *eci)], -1);
    case Takes::progress:
        return Tcl_NewStringObj(progress[r.byte() % (sizeof progress / sizeof *progress)], -1);
    case Takes::failures:
        return Tcl_NewStringObj(failures[r.byte() % 2], -1);
    }
    return gen_text(r);
}

/*
 * What the model says of one call's options: refused (with the code
 * and, for an integer out of range, the message), or the settings the
 * call works from and the options of batch.
 */
struct CallModel {
    const char *code;           /* NULL: the options are taken */
    std::string message;        /* "": any */
    EncoderSettings s;
    int progress_stops;         /* the progress command may end the batch */
    int progress_fails;
    int failures_var;
    int variable_may_fail;      /* Tcl may refuse to set the -failures name */
};

static int
model_boolean(Tcl_Obj *value, int *b)
{
    return Tcl_GetBooleanFromObj(NULL, value, b) == TCL_OK;
}

static CallModel
model_options_of(int command, int pairs, Tcl_Obj *const words[])
{
    CallModel m = {};
    m.s = model;
    for (int i = 0; i < pairs; i++) {
        Tcl_Obj *name = words[2 * i], *value = words[2 * i + 1];
        const ModelOption *option = resolve_option(Tcl_GetString(name), command);
        if (option == NULL) {
            m.code = "OPTION";
            return m;
        }
        const char *text = Tcl_GetString(value);
        int ok = 1, b;
        Tcl_WideInt n;
        switch (option->takes) {
        case Takes::type: {
            ok = 0;
            for (int t = 0; t < FILETYPE_COUNT; t++) {
                if (strcasecmp(text, filetype_table[t].name) == 0) {
                    m.s.filetype = (filetype) t;
                    ok = 1;
                }
            }
            break;
        }
        case Takes::size:
        case Takes::integer:
            if (Tcl_GetWideIntFromObj(NULL, value, &n) != TCL_OK) {
                ok = 0;
                break;
            }
            if (n < option->low || n > option->high) {
                m.code = "VALUE";
                m.message = std::string("bad ") + (option->name + 1) + " \"" + text
                        + "\": must be "
                        + (n < 1 && option->low == 1 && option->high == INT_MAX
                                ? std::string("a positive integer")
                                : "from " + std::to_string(option->low) + " to "
                                        + std::to_string(option->high));
                return m;
            }
            if (strcmp(option->name, "-size") == 0) {
                m.s.size = (int) n;
            } else if (strcmp(option->name, "-dpi") == 0) {
                m.s.dpi = (int) n;
            } else if (strcmp(option->name, "-version") == 0) {
                m.s.version = (int) n;
            } else if (strcmp(option->name, "-margin") == 0) {
                m.s.margin = (int) n;
            }
            break;
        case Takes::level: {
            int level;
            ok = 0;
            if (Tcl_GetIntFromObj(NULL, value, &level) == TCL_OK && level >= 0
                    && level <= 3) {
                m.s.level = level;
                ok = 1;
            } else if (strlen(text) == 1 && strchr("LMQHlmqh", text[0]) != NULL) {
                m.s.level = (int) (strchr("LMQH", toupper(text[0])) - "LMQH");
                ok = 1;
            }
            break;
        }
        case Takes::boolean:
            ok = model_boolean(value, &b);
            if (ok) {
                const char *o = option->name;
                if (strcmp(o, "-micro") == 0) m.s.micro = b;
                if (strcmp(o, "-eightbit") == 0) m.s.mode_8bit = b;
                if (strcmp(o, "-kanji") == 0) m.s.string_mode = b ? QR_MODE_KANJI : QR_MODE_8;
                if (strcmp(o, "-casesensitive") == 0) m.s.casesensitive = b;
                if (strcmp(o, "-structured") == 0) m.s.structured = b;
                if (strcmp(o, "-boost") == 0) m.s.boost = b;
                if (strcmp(o, "-datauri") == 0) m.s.datauri = b;
            }
            break;
        case Takes::eci: {
            static const char *const words[] = {"none", "utf8", "auto"};
            ok = 0;
            for (int e = 0; e < 3; e++) {
                if (strcasecmp(text, words[e]) == 0) {
                    m.s.eci = e;
                    ok = 1;
                }
            }
            break;
        }
        case Takes::colour: {
            Colour c;
            ok = valid_colour(text[0] == '#' ? text + 1 : text, &c);
            if (ok) {
                (strcmp(option->name, "-foreground") == 0 ? m.s.foreground
                                                          : m.s.background) = c;
            }
            break;
        }
        case Takes::progress:
            /* A break ends the batch early; an error fails it with its own. */
            if (strcmp(text, "apply {args {return -code break}}") == 0) {
                m.progress_stops = 1;
            } else if (strcmp(text, "list") != 0
                    && strcmp(text, "apply {{done total} {}}") != 0
                    && strcmp(text, "apply {args {return -code continue}}") != 0) {
                /* Any other command, "" among them, may fail or break. */
                m.progress_stops = m.progress_fails = 1;
            }
            break;
        case Takes::failures:
            /* A text may name a variable that cannot be set (in a
             * namespace that does not exist, an element of a scalar):
             * Tcl's own refusal, once the batch has run. */
            m.failures_var = 1;
            if (strcmp(text, "::fuzz_failures") != 0 && strcmp(text, "fuzz_failures") != 0) {
                m.variable_may_fail = 1;
            }
            break;
        }
        if (!ok) {
            m.code = "VALUE";
            return m;
        }
    }
    /* The checks that follow the options, in their order. */
    const EncoderSettings &c = m.s;
    if (c.version > (c.micro ? 4 : 40) || (c.micro && (c.version == 0 || c.structured))) {
        m.code = "SETTINGS";
    } else if (c.eci != ECI_NONE && (c.string_mode == QR_MODE_KANJI
            || (c.eci == ECI_UTF8 && c.micro))) {
        m.code = "ECI";
    } else if (c.micro && c.level > model_micro_top[c.version]) {
        m.code = "LEVEL";
    } else if (c.structured && c.version == 0) {
        m.code = "SERIES";
    }
    return m;
}

/* The -errorcode of the last call, or "". */
static std::string
error_code_of(int code, std::string *message)
{
    if (code != TCL_ERROR) {
        return "";
    }
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1), *value = NULL;
    Tcl_IncrRefCount(key);
    Tcl_DictObjGet(NULL, options, key, &value);
    std::string result;
    Tcl_Size n = 0;
    Tcl_Obj **parts = NULL;
    if (value != NULL && Tcl_ListObjGetElements(NULL, value, &n, &parts) == TCL_OK
            && n == 3 && strcmp(Tcl_GetString(parts[0]), "VORNEL") == 0) {
        result = Tcl_GetString(parts[1]);
        *message = Tcl_GetString(parts[2]);
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return result;
}

/*
 * The shape of one rendering of type t (a PNG as a byte array, the
 * head of a document, any text) or of one module dict for settings s.
 */
static bool
rendering_shape(Tcl_Obj *value, filetype t, int datauri)
{
    if (datauri) {
        return strncmp(Tcl_GetString(value), "data:", 5) == 0;
    }
    if (t == filetype::png || t == filetype::pdf || t == filetype::pbm) {
        const char *magic = t == filetype::png ? "\x89PNG\r\n\x1a\n"
                : t == filetype::pdf ? "%PDF-1.4\n" : "P4\n";
        Tcl_Size length;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(value, &length);
        return length > (Tcl_Size) strlen(magic)
                && memcmp(bytes, magic, strlen(magic)) == 0;
    }
    const char *text = Tcl_GetString(value);
    if (t == filetype::svg || t == filetype::svgpath) {
        return strncmp(text, "<?xml", 5) == 0;
    }
    if (t == filetype::eps) {
        return strncmp(text, "%!PS-Adobe", 10) == 0;
    }
    if (t == filetype::xbm) {
        return strncmp(text, "#define qrcode_width ", 21) == 0;
    }
    return text[0] != '\0';
}

static bool
matrix_shape(Tcl_Obj *value, const EncoderSettings &s)
{
    Tcl_Obj *width_obj = NULL, *version_obj = NULL, *rows = NULL;
    Tcl_Obj *keys[3] = {Tcl_NewStringObj("width", -1), Tcl_NewStringObj("version", -1),
            Tcl_NewStringObj("rows", -1)};
    for (Tcl_Obj *key : keys) {
        Tcl_IncrRefCount(key);
    }
    Tcl_DictObjGet(NULL, value, keys[0], &width_obj);
    Tcl_DictObjGet(NULL, value, keys[1], &version_obj);
    Tcl_DictObjGet(NULL, value, keys[2], &rows);
    for (Tcl_Obj *key : keys) {
        Tcl_DecrRefCount(key);
    }
    int width, version;
    Tcl_Size count;
    Tcl_Obj **row;
    if (width_obj == NULL || version_obj == NULL || rows == NULL
            || Tcl_GetIntFromObj(NULL, width_obj, &width) != TCL_OK
            || Tcl_GetIntFromObj(NULL, version_obj, &version) != TCL_OK
            || Tcl_ListObjGetElements(NULL, rows, &count, &row) != TCL_OK
            || count != width) {
        return false;
    }
    bool ok = s.micro ? version == s.version && width == 2 * version + 9
            : version >= (s.version > 0 ? s.version : 1) && version <= 40
                    && width == 4 * version + 17;
    for (Tcl_Size y = 0; ok && y < count; y++) {
        Tcl_Size length;
        const char *bits = Tcl_GetStringFromObj(row[y], &length);
        ok = length == width && strspn(bits, "01") == (size_t) width;
    }
    return ok;
}

/*
 * A value of render or matrix: one, or a list of 1 to 16 for a series.
 */
static bool
value_shape(Tcl_Obj *value, const EncoderSettings &s, bool render)
{
    Tcl_Size count = 1;
    Tcl_Obj **items = &value;
    if (s.structured && (Tcl_ListObjGetElements(NULL, value, &count, &items) != TCL_OK
            || count < 1 || count > 16)) {
        return false;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        if (render ? !rendering_shape(items[i], s.filetype, s.datauri)
                : !matrix_shape(items[i], s)) {
            return false;
        }
    }
    return true;
}

/* The failures that only the text or the drawing explains. */
static bool
drawing_failure(const std::string &code, bool render)
{
    return code == "TOOLARGE" || code == "ENCODING" || code == "NOMEM"
            || (render && (code == "IMAGESIZE" || code == "RESOLUTION"));
}

/* The names in the scratch directory that a whole write left behind. */
static std::string
temporary_left()
{
    /* vornel-PID-N.tmp, as the batch names them. */
    const std::string mark = "vornel-" + std::to_string((long) getpid()) + "-";
    std::string found;
    DIR *dir = opendir(".");
    for (struct dirent *entry = dir != NULL ? readdir(dir) : NULL; entry != NULL;
            entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > mark.size() + 4 && name.compare(0, mark.size(), mark) == 0
                && name.compare(name.size() - 4, 4, ".tmp") == 0
                && name.find_first_not_of("0123456789", mark.size())
                        == name.size() - 4) {
            found += name + " ";
        }
    }
    if (dir != NULL) {
        closedir(dir);
    }
    return found;
}

/*
 * render and matrix (render 1 or 0) and batch: reads the shape byte,
 * the options and the rest, makes the call and checks it against the
 * model.
 */
static void
run_option_command(Reader &r, int command, Tcl_Obj *name)
{
    uint8_t shape = r.byte();
    int pairs = (shape & 7) % 5;
    bool drop = shape & 8;
    std::vector<Tcl_Obj *> words = {name};
    for (int i = 0; i < pairs; i++) {
        Tcl_Obj *option = gen_option_name(r);
        words.push_back(option);
        words.push_back(gen_option_value(r, resolve_option(Tcl_GetString(option),
                command)));
    }
    std::vector<std::string> names;
    int named = 0;
    if (command == FOR_B) {
        const int texts = (shape >> 4) % 4;
        Tcl_Obj *list = Tcl_NewListObj(0, NULL);
        for (int i = 0; i < texts; i++) {
            Tcl_ListObjAppendElement(NULL, list, gen_text(r));
        }
        words.push_back(list);
        named = (shape >> 6) % 3;
        if (named) {
            Tcl_Obj *namelist = Tcl_NewListObj(0, NULL);
            int count = named == 1 ? texts : texts - 1;
            for (int i = 0; i < count; i++) {
                const FileName &file = gen_filename(r, true);
                std::string n = file.name[0] == '/' ? "out.png" : file.name;
                if (r.byte() % 32 == 0) {
                    n = "-";
                }
                /* A name given twice is refused; most repeats get a name
                 * of their own, so that files are written. */
                if (std::find(names.begin(), names.end(), n) != names.end()
                        && r.byte() % 8 != 0) {
                    n = "item-" + std::to_string(i) + ".png";
                }
                names.push_back(n);
                Tcl_ListObjAppendElement(NULL, namelist,
                        Tcl_NewStringObj(n.data(), (int) n.size()));
            }
            words.push_back(namelist);
        }
    } else {
        words.push_back(gen_text(r));
    }
    if (drop) {
        Tcl_DecrRefCount(words.back());
        words.pop_back();
    }
    const int objc = (int) words.size();

    /* What the call must do. */
    const int option_words = command == FOR_B
            ? (objc - 1) % 2 == 1 ? objc - 2 : objc - 3
            : objc - 2;
    bool usage = command == FOR_B ? objc < 2 : objc < 2 || objc % 2 != 0;
    CallModel m = {};
    if (!usage) {
        m = model_options_of(command, option_words / 2, words.data() + 1);
    }
    bool names_given = command == FOR_B && !usage && (objc - 1) % 2 == 0;
    if (names_given && m.code == NULL && m.s.datauri) {
        m.code = "VALUE";       /* data URIs are renderings, not files */
    }
    Tcl_Size texts = 0;
    if (command == FOR_B && !usage && m.code == NULL
            && Tcl_ListObjLength(NULL, words[1 + option_words], &texts) != TCL_OK) {
        m.code = "VALUE";
    }
    if (command == FOR_B && !usage && m.code == NULL && names_given) {
        Tcl_Size have = 0, want = 0;
        Tcl_Obj **elements;
        if (Tcl_ListObjGetElements(NULL, words[objc - 2], &want, &elements) != TCL_OK
                || Tcl_ListObjGetElements(NULL, words[objc - 1], &have, &elements) != TCL_OK) {
            m.code = "VALUE";
        } else if (have != want) {
            m.code = "VALUE";
        } else {
            std::set<std::string> seen;
            for (Tcl_Size i = 0; i < have; i++) {
                /* An empty name, "-", or a name given twice (the list's
                 * names are one file only when they are one string). */
                Tcl_Size length;
                const char *name = Tcl_GetStringFromObj(elements[i], &length);
                if (length == 0 || strcmp(name, "-") == 0
                        || !seen.insert(name).second) {
                    m.code = "VALUE";
                }
            }
        }
    }
    /* A module size from 9 to 99999 is valid and makes a PNG of up to
     * hundreds of gigapixels (see gen_size): the call is not made. A text
     * value can be one. */
    if (!usage && m.code == NULL && m.s.size > 8 && m.s.size < 100000) {
        for (Tcl_Obj *word : words) {
            Tcl_IncrRefCount(word);
        }
        release(objc, words.data());
        return;
    }

    /* Files a batch may write: none of them there before. */
    for (const std::string &n : names) {
        if (in_scratch(n)) {
            unlink(n.c_str());
        }
    }

    std::string call;
    int code = invoke(objc, words.data(), call);
    std::string message;
    std::string error = error_code_of(code, &message);
    const char *result = Tcl_GetStringResult(interp);
    const bool render = command == FOR_R;

    if (code != TCL_OK && code != TCL_ERROR) {
        violation(call, code, "return code is neither TCL_OK nor TCL_ERROR");
    }
    if (usage) {
        if (code != TCL_ERROR || error != "USAGE") {
            violation(call, code, "expected a USAGE refusal");
        }
    } else if (m.code != NULL) {
        if (code != TCL_ERROR || error != m.code
                || (!m.message.empty() && m.message != message)) {
            violation(call, code, "expected %s %s, got %s %s", m.code,
                    m.message.c_str(), error.c_str(), message.c_str());
        }
    } else if (code == TCL_ERROR) {
        bool allowed = command == FOR_B
                ? error == "BATCH" || error == "NOMEM"
                        || (error.empty() && m.progress_fails)
                        || (error.empty() && m.variable_may_fail
                                && strncmp(result, "can't set \"", 11) == 0)
                : drawing_failure(error, render)
                        || (error == "ECI" && m.s.eci == ECI_AUTO && m.s.micro)
                        || (error == "EMPTY" && Tcl_GetCharLength(words.back()) == 0);
        if (!allowed) {
            violation(call, code, "a refusal the model does not explain: %s",
                    error.c_str());
        }
        if (command != FOR_B && Tcl_GetCharLength(words.back()) == 0 && error != "EMPTY") {
            violation(call, code, "an empty text is no EMPTY refusal");
        }
    } else if (command != FOR_B) {
        if (Tcl_GetCharLength(words.back()) == 0) {
            violation(call, code, "an empty text was encoded");
        }
        if (!value_shape(Tcl_GetObjResult(interp), m.s, render)) {
            violation(call, code, "the value is not what %s gives",
                    render ? "render" : "matrix");
        }
    } else if (!names_given) {
        Tcl_Size count;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(NULL, Tcl_GetObjResult(interp), &count, &items) != TCL_OK
                || count > texts || (count < texts && !m.progress_stops)) {
            violation(call, code, "%d texts but not as many renderings", (int) texts);
        }
        for (Tcl_Size i = 0; i < count; i++) {
            if (Tcl_GetCharLength(items[i]) > 0) {
                EncoderSettings one = m.s;
                if (!value_shape(items[i], one, true)) {
                    violation(call, code, "item %d is not what render gives", (int) i);
                }
            } else if (!m.failures_var) {
                violation(call, code, "item %d failed, yet the batch did not", (int) i);
            }
        }
    } else if (result[0] != '\0') {
        violation(call, code, "a batch with names gives an empty result");
    }
    if (!error.empty() && message != result) {
        violation(call, code, "the result is not the message of -errorcode");
    }
    if (code == TCL_ERROR && error.empty()
            && !(command == FOR_B && (m.progress_fails || m.variable_may_fail))) {
        violation(call, code, "a failure without -errorcode VORNEL");
    }
    if (command == FOR_B) {
        std::string left = temporary_left();
        if (!left.empty()) {
            violation(call, code, "a batch left temporary files: %s", left.c_str());
        }
    }

    /* Only render without options touches the settings, as encode does. */
    EncoderSettings next = model;
    if (render && objc == 2) {
        if (model.version <= (model.micro ? 4 : 40)) {
            next.quiet_zone = model.micro ? 2 : 4;
        }
        if (filetype_table[(int) model.filetype].one_cell && encoder_settings.size == 1) {
            next.size = 1;
        }
    }
    model = next;
    check_settings(call, code);
    release(objc, words.data());
}

/*
 * Commands that the harness calls with words only and checks for their
 * manners alone (no crash; TCL_OK, or TCL_ERROR with -errorcode {VORNEL
 * CODE message} and the message as the result; no setting changed):
 * the command and the words it knows, which the words are drawn from
 * beside texts. A new command of that kind is one row here.
 */
static const struct {
    const char *name;
    const char *vocabulary;
} word_commands[] = {
    {"qrencode::payload",
        "wifi vcard mecard geo mailto tel sms epc -ssid -password -security"
        " -hidden WPA WEP nopass -name -family -given -phone -email -url -org"
        " -title -address -note -lat -lon -to -subject -body -cc -number -iban"
        " -bic -amount -reference -text -purpose -information 0 1 -90 180"
        " 12.30 DE89370400440532013000 COBADEFFXXX"},
    {NULL, NULL}
};
enum { WORD_COMMANDS = sizeof word_commands / sizeof word_commands[0] - 1 };

static void
run_words_command(Reader &r, int which)
{
    std::vector<Tcl_Obj *> words = {Tcl_NewStringObj(word_commands[which].name, -1)};
    Tcl_Obj *vocabulary = Tcl_NewStringObj(word_commands[which].vocabulary, -1);
    Tcl_IncrRefCount(vocabulary);
    Tcl_Size known = 0;
    Tcl_Obj **known_words = NULL;
    Tcl_ListObjGetElements(NULL, vocabulary, &known, &known_words);
    for (int i = 0, count = r.byte() % 7; i < count; i++) {
        uint8_t kind = r.byte();
        words.push_back(kind % 2 && known > 0
                ? Tcl_DuplicateObj(known_words[r.byte() % known]) : gen_text(r));
    }
    Tcl_DecrRefCount(vocabulary);
    std::string call;
    int code = invoke((int) words.size(), words.data(), call);
    std::string message;
    std::string error = error_code_of(code, &message);
    if (code != TCL_OK && (code != TCL_ERROR || error.empty()
            || message != Tcl_GetStringResult(interp))) {
        violation(call, code, "a failure without -errorcode VORNEL and its message");
    }
    check_settings(call, code);
    release((int) words.size(), words.data());
}

/*
 *----------------------------------------------------------------------
 * payload: every kind with its options, checked against a model.
 *----------------------------------------------------------------------
 */

/*
 * What a payload field holds, as the manual describes each kind's
 * options: the harness's own table, kept apart from the package's so
 * that a change on either side shows as a mismatch.
 */
enum class PV {
    line, lines, phone, context, date, latitude, longitude, amount, iban,
    bic, security, flag
};

struct PField {
    const char *name;
    PV value;
    bool required;
    bool repeatable;
    int most;                   /* characters (bytes with in_bytes); 0: none */
    bool in_bytes;
};

struct PKind {
    const char *name;
    const char *head;
    const char *tail;
    std::vector<PField> fields;
};

static const std::vector<PKind> payload_kinds = {
    {"wifi", "WIFI:", ";", {
        {"-security", PV::security, false, false, 0, false},
        {"-ssid", PV::line, true, false, 32, true},
        {"-password", PV::line, false, false, 0, false},
        {"-hidden", PV::flag, false, false, 0, false}}},
    {"vcard", "BEGIN:VCARD\r\nVERSION:3.0\r\n", "END:VCARD\r\n", {
        {"-name", PV::line, true, false, 0, false},
        {"-family", PV::line, false, false, 0, false},
        {"-given", PV::line, false, false, 0, false},
        {"-nickname", PV::line, false, false, 0, false},
        {"-birthday", PV::date, false, false, 0, false},
        {"-org", PV::line, false, true, 0, false},
        {"-title", PV::line, false, true, 0, false},
        {"-phone", PV::line, false, true, 0, false},
        {"-cell", PV::line, false, true, 0, false},
        {"-work", PV::line, false, true, 0, false},
        {"-home", PV::line, false, true, 0, false},
        {"-email", PV::line, false, true, 0, false},
        {"-url", PV::line, false, true, 0, false},
        {"-address", PV::lines, false, true, 0, false},
        {"-note", PV::lines, false, true, 0, false}}},
    {"mecard", "MECARD:", ";", {
        {"-name", PV::line, true, false, 0, false},
        {"-family", PV::line, false, false, 0, false},
        {"-given", PV::line, false, false, 0, false},
        {"-phone", PV::line, false, true, 0, false},
        {"-email", PV::line, false, true, 0, false},
        {"-url", PV::line, false, true, 0, false},
        {"-address", PV::lines, false, true, 0, false},
        {"-note", PV::lines, false, false, 0, false}}},
    {"geo", "geo:", "", {
        {"-lat", PV::latitude, true, false, 0, false},
        {"-lon", PV::longitude, true, false, 0, false}}},
    {"mailto", "mailto:", "", {
        {"-to", PV::line, true, true, 0, false},
        {"-cc", PV::line, false, true, 0, false},
        {"-bcc", PV::line, false, true, 0, false},
        {"-subject", PV::line, false, false, 0, false},
        {"-body", PV::lines, false, false, 0, false}}},
    {"tel", "tel:", "", {
        {"-number", PV::phone, true, false, 0, false},
        {"-context", PV::context, false, false, 0, false}}},
    {"sms", "SMSTO:", "", {
        {"-number", PV::phone, true, false, 0, false},
        {"-body", PV::lines, false, false, 0, false}}},
    {"epc", "BCD\n002\n1\nSCT\n", "", {
        {"-bic", PV::bic, false, false, 0, false},
        {"-name", PV::line, true, false, 70, false},
        {"-iban", PV::iban, true, false, 0, false},
        {"-amount", PV::amount, false, false, 0, false},
        {"-purpose", PV::line, false, false, 4, false},
        {"-reference", PV::line, false, false, 35, false},
        {"-text", PV::line, false, false, 140, false},
        {"-information", PV::line, false, false, 70, false}}},
};

/*
 * A value of a field: its UTF-8, the form the payload writes it in (for
 * the kinds that write values unescaped), and the code the package must
 * refuse it with ("" for none).
 */
struct PValue {
    std::string utf8;
    std::string written;
    const char *code;
};

/* A value of a fixed list: the text, how it is written, its refusal. */
struct Fixed {
    const char *text;
    const char *written;
    const char *code;
};

static const Fixed fixed_latitudes[] = {
    {"52.516274", "52.516274", ""}, {"-33.8567844", "-33.8567844", ""},
    {"010", "10", ""}, {" 7 ", "7", ""}, {"1e-3", "0.001", ""},
    {"90", "90", ""}, {"-90.0", "-90", ""}, {"12.123456789", "12.1234568", ""},
    {"-0.00000004", "0", ""}, {".5", "0.5", ""}, {"+5.", "5", ""},
    {"90.0000001", "", "NUMBER"}, {"0x10", "", "NUMBER"}, {"1_0", "", "NUMBER"},
    {"north", "", "NUMBER"}, {"Inf", "", "NUMBER"}, {"1e", "", "NUMBER"},
    {"52,5", "", "NUMBER"}, {".", "", "NUMBER"},
};
static const Fixed fixed_longitudes[] = {
    {"13.377704", "13.377704", ""}, {"-180", "-180", ""}, {"180.0", "180", ""},
    {"1.5e2", "150", ""}, {"-0010.50", "-10.5", ""}, {"0", "0", ""},
    {"-180.5", "", "NUMBER"}, {"0o17", "", "NUMBER"}, {"NaN", "", "NUMBER"},
    {"1_000", "", "NUMBER"},
};
static const Fixed fixed_amounts[] = {
    {"12.30", "12.3", ""}, {"5", "5", ""}, {"5.00", "5", ""}, {"0.01", "0.01", ""},
    {"007.5", "7.5", ""}, {"999999999.99", "999999999.99", ""}, {"100", "100", ""},
    {"0", "", "NUMBER"}, {"0.001", "", "NUMBER"}, {"1000000000", "", "NUMBER"},
    {"-5", "", "NUMBER"}, {"12,30", "", "NUMBER"}, {"5.", "", "NUMBER"},
};
static const Fixed fixed_ibans[] = {
    {"DE89370400440532013000", "DE89370400440532013000", ""},
    {"de89 3704 0044 0532 0130 00", "DE89370400440532013000", ""},
    {"BE72000000001616", "BE72000000001616", ""},
    {"NO9386011117947", "NO9386011117947", ""},
    {"GB29NWBK60161331926819", "GB29NWBK60161331926819", ""},
    {"FR1420041010050500013M02606", "FR1420041010050500013M02606", ""},
    {"MT84MALT011000012345MTLCAST001S", "MT84MALT011000012345MTLCAST001S", ""},
    {"DE89370400440532013001", "", "IBAN"}, {"XX89370400440532013000", "", "IBAN"},
    {"DE8937040044053201300", "", "IBAN"}, {"12345678", "", "IBAN"},
    {"DE89-3704-0044", "", "IBAN"}, {"DEXX370400440532013000", "", "IBAN"},
};
static const Fixed fixed_bics[] = {
    {"COBADEFFXXX", "COBADEFFXXX", ""}, {"BPOTBEB1", "BPOTBEB1", ""},
    {"cobadeff", "COBADEFF", ""}, {"COBADEF", "", "BIC"}, {"C0BADEFF", "", "BIC"},
    {"COBA DEFF", "", "BIC"},
};
static const Fixed fixed_contexts[] = {
    {"example.com", "example.com", ""}, {"+1-914-555", "+1-914-555", ""},
    {"a-1.Example.COM.", "a-1.Example.COM.", ""}, {"x", "x", ""},
    {"-a.org", "", "NUMBER"}, {"a..org", "", "NUMBER"}, {"example.1", "", "NUMBER"},
    {"+()", "", "NUMBER"}, {"a b.org", "", "NUMBER"}, {".", "", "NUMBER"},
};
static const Fixed fixed_dates[] = {
    {"2000-02-29", "2000-02-29", ""}, {"1984-12-31", "1984-12-31", ""},
    {"2024-04-30", "2024-04-30", ""}, {"2023-02-29", "", "NUMBER"},
    {"1900-02-29", "", "NUMBER"}, {"2024-04-31", "", "NUMBER"},
    {"2024-13-01", "", "NUMBER"}, {"20240101", "", "NUMBER"},
};
static const Fixed fixed_securities[] = {
    {"WPA", "WPA", ""}, {"WEP", "WEP", ""}, {"nopass", "nopass", ""},
    {"wpa", "", "VALUE"}, {"SAE", "", "VALUE"},
};
static const Fixed fixed_flags[] = {
    {"1", "", ""}, {"0", "", ""}, {"true", "", ""}, {"no", "", ""},
    {"08", "", ""}, {" 0.0 ", "", ""}, {"maybe", "", "VALUE"},
    {"0x1", "", "VALUE"}, {"1_0", "", "VALUE"},
};

template <size_t N>
static PValue
pick_fixed(Reader &r, const Fixed (&table)[N])
{
    const Fixed &f = table[r.byte() % N];
    return {f.text, f.written, f.code};
}

/*
 * A text value: pieces of ASCII (the characters each format escapes among
 * them) and beyond, and with flaw set one character that a one-line field
 * refuses (a line break or tab) or that every field refuses (another
 * control, C1, U+2028 or U+2029).
 */
static PValue
gen_payload_text(Reader &r, const PField &f)
{
    static const char *const pieces[] = {
        "a", "Z", "0", "9", " ", ";", ",", ":", "\\", "\"", "&", "=", "+",
        "@", "%", "/", "?", "#", "!", "'", "(", "~", ".", "-", "_",
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe5\x8c\x97",
    };
    static const char *const breaks[] = {"\t", "\n", "\r", "\r\n"};
    static const char *const controls[] = {
        "\x01", "\x1b", "\x7f", "\xc2\x80", "\xc2\x85", "\xc2\x9f",
        "\xe2\x80\xa8", "\xe2\x80\xa9", "\x1f",
    };
    uint8_t shape = r.byte();
    size_t count = shape & 0x80 ? r.byte() % 160 : 1 + shape % 12;
    std::string text;
    size_t characters = 0, middle = 0;  /* a piece's end: where a flaw goes */
    for (size_t i = 0; i < count; i++) {
        text += pieces[r.byte() % (sizeof pieces / sizeof pieces[0])];
        characters++;
        if (i < count / 2) {
            middle = text.size();
        }
    }
    const char *code = "";
    uint8_t flaw = r.byte() % 8;
    if (flaw < 3) {
        /* A break or tab: a one-line field refuses it. */
        std::string piece = breaks[r.byte() % 4];
        text.insert(middle, piece);
        characters += piece.size();
        if (f.value == PV::line) {
            code = "CHARACTER";
        }
    } else if (flaw == 3) {
        std::string piece = controls[r.byte() % (sizeof controls / sizeof controls[0])];
        text.insert(middle, piece);
        characters++;
        code = "CHARACTER";
    } else if (flaw == 4) {
        /* U+0000, which Tcl spells C0 80. */
        text.insert(middle, std::string(1, '\0'));
        characters++;
        code = "CHARACTER";
    }
    if (*code == '\0' && f.most > 0
            && (f.in_bytes ? text.size() : characters) > (size_t) f.most) {
        code = "TOOLONG";
    }
    return {text, text, code};
}

/*
 * A phone number: digits and separators, a leading + or none; with a
 * flaw a character it refuses, or no digit at all.
 */
static PValue
gen_phone(Reader &r)
{
    static const char parts[] = "0123456789-.()";
    uint8_t shape = r.byte();
    std::string text = shape & 1 ? "+" : "";
    size_t count = shape >> 1 & 15;
    bool digit = false;
    for (size_t i = 0; i < count; i++) {
        char ch = parts[r.byte() % (sizeof parts - 1)];
        digit = digit || (ch >= '0' && ch <= '9');
        text += ch;
    }
    const char *code = digit ? "" : "NUMBER";
    uint8_t flaw = r.byte() % 8;
    if (flaw < 2) {
        text.insert(text.size() / 2 + (shape & 1), flaw == 0 ? " " : (shape & 1) ? "+" : "a");
        code = "CHARACTER";
    }
    if (text.empty()) {
        code = "";              /* not given */
    }
    return {text, text, code};
}

static PValue
gen_payload_value(Reader &r, const PField &f)
{
    if (r.byte() % 16 == 0) {
        return {"", "", ""};    /* empty: not given */
    }
    switch (f.value) {
    case PV::line:
    case PV::lines: return gen_payload_text(r, f);
    case PV::phone: return gen_phone(r);
    case PV::context: return pick_fixed(r, fixed_contexts);
    case PV::date: return pick_fixed(r, fixed_dates);
    case PV::latitude: return pick_fixed(r, fixed_latitudes);
    case PV::longitude: return pick_fixed(r, fixed_longitudes);
    case PV::amount: return pick_fixed(r, fixed_amounts);
    case PV::iban: return pick_fixed(r, fixed_ibans);
    case PV::bic: return pick_fixed(r, fixed_bics);
    case PV::security: return pick_fixed(r, fixed_securities);
    default: return pick_fixed(r, fixed_flags);
    }
}

/* The UTF-8 of a Tcl value. */
static std::string
utf8_of_obj(Tcl_Obj *obj)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(obj, &length);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(encodings[1], text, length, &ds);
    std::string out(Tcl_DStringValue(&ds), (size_t) Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return out;
}

/*
 * payload kind ?option value ...?: a kind (or one it does not know), a
 * few option pairs, each an option of the kind (or one it does not take)
 * with a value of what the option holds, valid or with a known flaw. The
 * model: the kind, the count of words and the options are read first
 * (VALUE, USAGE, OPTION, REPEATED, then MISSING, each the one expected);
 * then every flaw of a value the text writes, and a conflict between
 * fields, is a refusal the package may give (it stops at the first it
 * meets), and with none the call must succeed: the text begins with the
 * kind's head and ends with its tail, and for the kinds that write their
 * values as they are (geo, tel, sms, epc) it is the text exactly, an EPC
 * text over 331 bytes refused.
 */
static void
run_payload(Reader &r)
{
    const uint8_t which = r.byte();
    const bool bogus = which % 9 == 8;
    const PKind &kind = payload_kinds[which % 9 % 8];
    std::vector<Tcl_Obj *> words = {
        Tcl_NewStringObj("qrencode::payload", -1),
        Tcl_NewStringObj(bogus ? "WIFI" : kind.name, -1)
    };
    const uint8_t shape = r.byte();
    const int pairs = shape % 9;
    std::vector<std::vector<PValue>> given(kind.fields.size());
    std::vector<int> times(kind.fields.size(), 0);
    const char *first = NULL;           /* the refusal of reading the words */
    for (int p = 0; p < pairs; p++) {
        uint8_t pick = r.byte();
        if (pick == 255) {
            words.push_back(Tcl_NewStringObj("-bogus", -1));
            words.push_back(Tcl_NewStringObj("x", -1));
            first = first != NULL ? first : "OPTION";
            continue;
        }
        size_t row = pick % kind.fields.size();
        const PField &f = kind.fields[row];
        PValue v = gen_payload_value(r, f);
        words.push_back(Tcl_NewStringObj(f.name, -1));
        words.push_back(external_to_obj(encodings[1], v.utf8));
        if (++times[row] > 1 && !f.repeatable) {
            first = first != NULL ? first : "REPEATED";
        }
        if (!v.utf8.empty()) {
            given[row].push_back(v);
        }
    }
    /* tel N: a lone number. */
    if (!bogus && pairs == 0 && strcmp(kind.name, "tel") == 0 && shape & 0x10) {
        PValue v = gen_phone(r);
        words.push_back(external_to_obj(encodings[1], v.utf8));
        if (!v.utf8.empty()) {
            given[0].push_back(v);
        }
    }
    /* Bit 5 drops the value of the last pair. */
    const bool dropped = (shape & 0x20) && pairs > 0;
    if (dropped) {
        Tcl_DecrRefCount(words.back());
        words.pop_back();
    }
    const size_t count = words.size() - 2;
    const bool bare = count == 1 && strcmp(kind.name, "tel") == 0;

    const char *want = NULL;            /* the one code expected */
    std::vector<std::string> may;       /* or one of these */
    auto row_of = [&](const char *name) {
        for (size_t i = 0; i < kind.fields.size(); i++) {
            if (strcmp(kind.fields[i].name, name) == 0) {
                return (int) i;
            }
        }
        return -1;
    };
    auto has = [&](const char *name) {
        int i = row_of(name);
        return i >= 0 && !given[i].empty();
    };
    if (bogus) {
        want = "VALUE";
    } else if (dropped) {
        /* An odd count of words; a lone word of tel is its number, here
         * an option's name, which has letters. */
        want = bare ? "CHARACTER" : "USAGE";
    } else if (first != NULL) {
        want = first;
    } else {
        for (size_t i = 0; i < kind.fields.size() && want == NULL; i++) {
            if (kind.fields[i].required && given[i].empty()) {
                want = "MISSING";
            }
        }
    }
    if (want == NULL) {
        const bool mecard = strcmp(kind.name, "mecard") == 0;
        const bool parts = has("-family") || has("-given");
        for (size_t i = 0; i < kind.fields.size(); i++) {
            /* MeCard writes its whole name only without the parts. */
            if (mecard && i == 0 && parts) {
                continue;
            }
            for (const PValue &v : given[i]) {
                if (*v.code != '\0') {
                    may.push_back(v.code);
                }
            }
        }
        if (strcmp(kind.name, "wifi") == 0) {
            int security = row_of("-security");
            bool password = has("-password");
            std::string word = given[security].empty() ? (password ? "WPA" : "nopass")
                    : given[security][0].utf8;
            if (word == "nopass" && password) {
                may.push_back("CONFLICT");
            } else if ((word == "WPA" || word == "WEP") && !password) {
                may.push_back("MISSING");
            }
        } else if (strcmp(kind.name, "tel") == 0) {
            if (has("-context") && !given[0].empty() && given[0][0].utf8[0] == '+') {
                may.push_back("CONFLICT");
            }
        } else if (strcmp(kind.name, "epc") == 0 && has("-reference") && has("-text")) {
            may.push_back("CONFLICT");
        }
    }

    /* The exact text of the kinds that write their values as they are. */
    std::string exact;
    bool have_exact = false;
    if (want == NULL && may.empty()) {
        auto value = [&](const char *name) {
            int i = row_of(name);
            return i >= 0 && !given[i].empty() ? given[i][0].written : std::string();
        };
        if (strcmp(kind.name, "geo") == 0) {
            exact = "geo:" + value("-lat") + "," + value("-lon");
            have_exact = true;
        } else if (strcmp(kind.name, "tel") == 0) {
            exact = "tel:" + value("-number");
            if (has("-context")) {
                exact += ";phone-context=" + value("-context");
            }
            have_exact = true;
        } else if (strcmp(kind.name, "sms") == 0) {
            exact = "SMSTO:" + value("-number") + ":" + value("-body");
            have_exact = true;
        } else if (strcmp(kind.name, "epc") == 0) {
            exact = kind.head;
            for (size_t i = 0; i < kind.fields.size(); i++) {
                if (i > 0) {
                    exact += "\n";
                }
                if (!given[i].empty()) {
                    exact += (i == 3 ? "EUR" : "") + given[i][0].written;
                }
            }
            while (!exact.empty() && exact.back() == '\n') {
                exact.pop_back();
            }
            have_exact = true;
            if (exact.size() > 331) {
                want = "TOOLONG";
            }
        }
    }

    std::string call;
    int code = invoke((int) words.size(), words.data(), call);
    std::string message;
    std::string error = error_code_of(code, &message);
    if (code == TCL_ERROR && message != Tcl_GetStringResult(interp)) {
        violation(call, code, "the result is not the message of -errorcode");
    }
    if (want != NULL) {
        if (code != TCL_ERROR || error != want) {
            violation(call, code, "expected %s, got %s", want, error.c_str());
        }
    } else if (!may.empty()) {
        bool known = false;
        for (const std::string &m : may) {
            known = known || m == error;
        }
        if (code != TCL_ERROR || !known) {
            std::string list;
            for (const std::string &m : may) {
                list += " " + m;
            }
            violation(call, code, "expected one of%s, got %s", list.c_str(),
                    error.c_str());
        }
    } else {
        std::string text = utf8_of_obj(Tcl_GetObjResult(interp));
        const size_t head = strlen(kind.head), tail = strlen(kind.tail);
        if (code != TCL_OK || text.compare(0, head, kind.head) != 0
                || text.size() < head + tail
                || text.compare(text.size() - tail, tail, kind.tail) != 0) {
            violation(call, code, "expected a %s text", kind.name);
        }
        if (have_exact && text != exact) {
            violation(call, code, "expected the text %s",
                    quote(exact.data(), exact.size()).c_str());
        }
    }
    check_settings(call, code);
    release((int) words.size(), words.data());
}

/*
 * settings: the dict of the model's settings; a stray argument is
 * refused.
 */
static void
run_settings(Reader &r, Tcl_Obj *name)
{
    std::vector<Tcl_Obj *> words = {name};
    if (r.byte() % 2) {
        words.push_back(gen_text(r));
    }
    std::string call;
    int code = invoke((int) words.size(), words.data(), call);
    std::string message;
    std::string error = error_code_of(code, &message);
    if (words.size() > 1) {
        if (code != TCL_ERROR || error != "USAGE") {
            violation(call, code, "expected a USAGE refusal");
        }
    } else {
        const EncoderSettings &s = model;
        char want[512];
        snprintf(want, sizeof want, "-type %s -size %d -dpi %d -level %d -micro %d "
                "-version %d -eightbit %d -kanji %d -casesensitive %d -structured %d "
                "-foreground %02x%02x%02x%02x -background %02x%02x%02x%02x",
                filetype_table[(int) s.filetype].name, s.size, s.dpi, s.level,
                s.micro, s.version, s.mode_8bit, s.string_mode == QR_MODE_KANJI,
                s.casesensitive, s.structured, s.foreground.red, s.foreground.green,
                s.foreground.blue, s.foreground.alpha, s.background.red,
                s.background.green, s.background.blue, s.background.alpha);
        if (code != TCL_OK || strcmp(Tcl_GetStringResult(interp), want) != 0) {
            violation(call, code, "expected the settings %s", want);
        }
    }
    check_settings(call, code);
    release((int) words.size(), words.data());
}

/*
 * Puts the settings back to their initial values through the setters.
 * quiet_zone has no setter; it is set by every encode that passes the
 * version check, and is reset here directly so that a silent failure in
 * the first call of an input sees the same value every time.
 */
static void
reset_settings()
{
    static const char *const script[][2] = {
        {"qrencode::setmicro", "0"}, {"qrencode::setversion", "0"},
        {"qrencode::set8bit_mode", "0"}, {"qrencode::setcasesensitive", "1"},
        {"qrencode::setkanji", "0"}, {"qrencode::setdpi", "72"},
        {"qrencode::setlevel", "0"}, {"qrencode::setsize", "3"},
        {"qrencode::setstructured", "0"}, {"qrencode::setfiletype", "png"},
        {"qrencode::setforeground", "000000ff"},
        {"qrencode::setbackground", "ffffffff"},
    };
    static Tcl_Obj *objs[12][2];
    if (objs[0][0] == NULL) {
        for (int i = 0; i < 12; i++) {
            for (int j = 0; j < 2; j++) {
                objs[i][j] = Tcl_NewStringObj(script[i][j], -1);
                Tcl_IncrRefCount(objs[i][j]);
            }
        }
    }
    for (auto &objv : objs) {
        if (Tcl_EvalObjv(interp, 2, objv, 0) != TCL_OK) {
            report("vornel-fuzz: reset failed: %s %s: %s\n",
                    Tcl_GetString(objv[0]), Tcl_GetString(objv[1]),
                    Tcl_GetStringResult(interp));
            abort();
        }
    }
    Tcl_ResetResult(interp);
    encoder_settings.quiet_zone = 4;
    model = initial_settings;
    check_settings("(reset)", TCL_OK);
}

/*
 *----------------------------------------------------------------------
 * libFuzzer entry points.
 *----------------------------------------------------------------------
 */

/*
 * The scratch directory. Each input runs in it and the process changes
 * back afterwards, so that libFuzzer's own relative paths (corpus
 * folders, new units) keep their meaning between inputs. Crash and
 * timeout artifacts are written while an input runs, so their prefix is
 * made absolute.
 */
static char scratch[PATH_MAX];
static int scratch_fd = -1, home_fd = -1;

static void
absolute_artifacts(int *argc, char ***argv)
{
    static std::vector<std::string> strings;
    static std::vector<char *> args;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) {
        return;
    }
    bool have_prefix = false;
    for (int i = 0; i < *argc; i++) {
        std::string arg = (*argv)[i];
        for (const char *flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            size_t n = strlen(flag);
            if (arg.compare(0, n, flag) == 0) {
                have_prefix = true;
                if (arg.size() > n && arg[n] != '/') {
                    arg = flag + std::string(cwd) + "/" + arg.substr(n);
                }
            }
        }
        strings.push_back(arg);
    }
    if (!have_prefix) {
        strings.push_back("-artifact_prefix=" + std::string(cwd) + "/");
    }
    for (std::string &arg : strings) {
        args.push_back(&arg[0]);
    }
    args.push_back(NULL);
    *argc = (int) strings.size();
    *argv = args.data();
}

static void
remove_scratch()
{
    /* Best effort: the files of a run are few and have fixed names. */
    if (scratch[0] != '\0' && chdir("/") == 0) {
        std::string command = "rm -rf '" + std::string(scratch) + "'";
        int status = system(command.c_str());
        (void) status;
    }
}

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
    /* libFuzzer has not closed standard error yet (-close_fd_mask). */
    report_fd = dup(2);
    if (report_fd < 0) {
        report_fd = 2;
    }
    trace = getenv("VORNEL_FUZZ_TRACE") != NULL;

    const char *tmp = getenv("TMPDIR");
    snprintf(scratch, sizeof scratch, "%s/vornel-fuzz-scratch-XXXXXX",
            tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
    if (mkdtemp(scratch) == NULL
            || (scratch_fd = open(scratch, O_RDONLY | O_DIRECTORY)) < 0
            || (home_fd = open(".", O_RDONLY | O_DIRECTORY)) < 0) {
        report("vornel-fuzz: cannot make scratch directory %s: %s\n",
                scratch, strerror(errno));
        abort();
    }
    atexit(remove_scratch);
    absolute_artifacts(argc, argv);

    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
        /* Without init.tcl the commands still work. */
        Tcl_ResetResult(interp);
    }
    if (Vornel_Init(interp) != TCL_OK) {
        report("vornel-fuzz: Vornel_Init failed: %s\n",
                Tcl_GetStringResult(interp));
        abort();
    }
    for (int i = 0; i < 13; i++) {
        command_names[i] = Tcl_NewStringObj(commands[i].name, -1);
        Tcl_IncrRefCount(command_names[i]);
    }
    for (int i = 0; i < 8; i++) {
        encodings[i] = Tcl_GetEncoding(NULL, encoding_names[i]);
        if (encodings[i] == NULL) {
            report("vornel-fuzz: encoding %s missing, using identity\n",
                    encoding_names[i]);
            encodings[i] = Tcl_GetEncoding(NULL, "identity");
        }
    }
    make_file_names();

    /* The settings record starts with its initial values. */
    model = initial_settings;
    check_settings("(start)", TCL_OK);
    report("vornel-fuzz: scratch directory %s\n", scratch);
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader r = {data, size};
    history.clear();
    if (fchdir(scratch_fd) != 0) {
        abort();
    }
    reset_settings();

    for (int calls = 0; calls < MAX_CALLS && r.n > 0; calls++) {
        int index = r.byte() % 21;
        if (index == 20) {
            run_payload(r);
            continue;
        }
        if (index == 19 && WORD_COMMANDS > 0) {
            run_words_command(r, r.byte() % WORD_COMMANDS);
            continue;
        }
        if (index >= 14) {
            static const int kinds[6] = {FOR_R, FOR_R, FOR_M, 0, FOR_B, FOR_B};
            static const char *const names[6] = {
                "qrencode::render", "qrencode::render", "qrencode::matrix",
                "qrencode::settings", "qrencode::batch", "qrencode::batch"
            };
            Tcl_Obj *name = Tcl_NewStringObj(names[index - 14], -1);
            if (kinds[index - 14] == 0) {
                run_settings(r, name);
            } else {
                run_option_command(r, kinds[index - 14], name);
            }
            continue;
        }
        if (index > 12) {
            index = 12;
        }
        const Command &command = commands[index];
        int natural = command.kind == Kind::encode ? 2 : 1;
        int arity;
        switch (r.byte() % 16) {
        case 0: arity = 0; break;
        case 1: arity = natural - 1; break;
        case 2: arity = natural + 1 > 3 ? 3 : natural + 1; break;
        default: arity = natural; break;
        }

        Tcl_Obj *objv[4];
        int objc = 1;
        objv[0] = command_names[index];
        const FileName *file = NULL;
        for (int i = 0; i < arity; i++) {
            Tcl_Obj *arg;
            if (i >= natural) {
                arg = gen_text(r);
            } else {
                switch (command.kind) {
                case Kind::size: arg = gen_size(r); break;
                case Kind::filetype: arg = gen_filetype(r); break;
                case Kind::colour: arg = gen_colour(r); break;
                case Kind::encode:
                    if (i == 0) {
                        arg = gen_text(r);
                    } else {
                        file = &gen_filename(r, model.structured != 0);
                        arg = Tcl_NewStringObj(file->name.data(),
                                (int) file->name.size());
                    }
                    break;
                default: arg = gen_int(r); break;
                }
            }
            objv[objc++] = arg;
        }
        if (command.kind == Kind::encode) {
            run_encode(objc, objv, file);
        } else {
            run_setter(command, objc, objv);
        }
    }
    if (fchdir(home_fd) != 0) {
        abort();
    }
    return 0;
}
