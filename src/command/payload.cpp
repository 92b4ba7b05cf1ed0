/*
 * payload.cpp --
 *
 *	qrencode::payload: the text of the common QR Code payloads, a Wi-Fi
 *	network, a contact as vCard or MeCard, a place, an e-mail, a phone
 *	number, a text message or a SEPA credit transfer, each written with
 *	the escaping its format defines and checked against that format's
 *	limits. It only builds a string for render, encode or batch: no
 *	setting, file or symbol is touched.
 *
 *	Each kind is a row of kind_table with a table of its fields; one
 *	parser reads the options of every kind from that table, and one
 *	writer per layout puts the fields in the kind's order. A field row
 *	holds its option, the key written before its value, what the value
 *	holds (how it is checked and written), its escaping, whether it is
 *	required or repeatable, and its length limit. The formats:
 *	- wifi: ZXing's "WIFI:" network format, read by the cameras of
 *	  Android and iOS;
 *	- vcard: vCard 3.0, RFC 2426 (its line grammar in RFC 2425);
 *	- mecard: NTT DoCoMo's MeCard;
 *	- geo: the geo URI, RFC 5870;
 *	- mailto: the mailto URI, RFC 6068;
 *	- tel: the tel URI, RFC 3966;
 *	- sms: ZXing's "SMSTO:" form, the one most readers take;
 *	- epc: the European Payments Council's QR code for a SEPA credit
 *	  transfer, EPC069-12, version 002 in UTF-8.
 *
 *	The texts are handled as UTF-8 (the form a symbol carries and that
 *	percent-encoding is of) and the result goes back to Tcl's own form.
 */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "command.h"
#include "print.h"

/*
 * What the value of a field holds: how it is checked and written.
 */
enum class Value {
    lines,              /* text with line breaks (CR, LF) and tabs, no other
                         * control character */
    line,               /* one line: no control character at all */
    phone,              /* digits, a leading +, separators - . ( ) */
    context,            /* RFC 3966's phone-context: a domain name or a
                         * global number */
    date,               /* a date, YYYY-MM-DD */
    latitude,           /* degrees, -90 to 90 */
    longitude,          /* degrees, -180 to 180 */
    amount,             /* euros, 0.01 to 999999999.99, two decimals at most */
    iban,               /* an IBAN, its checksum checked */
    bic,                /* a BIC of 8 or 11 characters */
    security,           /* WPA, WEP or nopass */
    flag                /* a boolean: written as "true" when true, else not */
};

/*
 * How the characters of a text are written.
 */
enum class Escape {
    none,               /* as they are */
    wifi,               /* a backslash before \ ; , " : */
    mecard,             /* a backslash before \ ; , : */
    vcard,              /* \\ \, \; and \n for a line break */
    address,            /* a mail address in a mailto URI: percent-encoded
                         * but for the unreserved characters, the last @
                         * (the one before the domain) and ! $ ' ( ) * :,
                         * which RFC 6068 lets stand in an address; & ; =
                         * are encoded as it requires, + too, as some
                         * readers take it for a space, and , which
                         * separates addresses */
    query               /* percent-encoded but for the unreserved
                         * characters; a line break is %0D%0A */
};

/*
 * How a kind puts its fields together.
 */
enum class Layout {
    properties,         /* key value after separator, per value of each row
                         * with a key, in row order; rows without a key are
                         * the kind's hook's */
    lines,              /* one line per row (empty when not given), the
                         * empty lines at the end dropped */
    joined,             /* the rows' values between separators */
    query               /* the row without a key is the URI's path (values
                         * joined by commas), the others key=value after ?
                         * and & */
};

/*
 * A field of a kind. The table of a kind ends with a row whose name is
 * NULL, as Tcl_GetIndexFromObjStruct reads it.
 */
struct Field {
    const char *name;           /* the option */
    const char *key;            /* written before each value; NULL: see Layout */
    const char *after;          /* written after each value */
    Value value;
    Escape escape;
    int required;               /* 1: the kind needs a non-empty value */
    int repeatable;             /* 1: the option may be given more than once */
    int most;                   /* at most this many characters; 0: no limit */
    int in_bytes;               /* 1: most counts UTF-8 bytes */
};

constexpr int MOST_FIELDS = 16;

struct Kind;

/*
 * One call: the kind, the values given for each field of its table (a
 * list of the non-empty ones, NULL when none was) and the text so far,
 * in UTF-8.
 */
struct Call {
    Tcl_Interp *interp;
    const Kind *kind;
    int fields;
    Tcl_Obj *values[MOST_FIELDS];
    Tcl_DString out;
};

/*
 * A check across fields, or a part of the text that no row writes, done
 * after the kind's head is written. TCL_OK, or TCL_ERROR with the failure
 * reported.
 */
typedef int Hook(Call *call);

struct Kind {
    const char *name;           /* first, for Tcl_GetIndexFromObjStruct */
    const Field *fields;
    Layout layout;
    const char *head;           /* the text begins with it */
    const char *separator;
    const char *tail;           /* the text ends with it */
    Hook *hook;                 /* NULL: none */
    int most_bytes;             /* the whole text at most; 0: no limit */
    const char *bare;           /* the option that a lone word after the
                                 * kind gives (tel N); NULL: none */
};

static Hook wifi_hook, vcard_hook, mecard_hook, tel_hook, epc_hook;

/* The row that ends a table of fields. */
#define FIELDS_END {NULL, NULL, NULL, Value::line, Escape::none, 0, 0, 0, 0}

#define FIELDS_FIT(table) \
    static_assert(sizeof table / sizeof table[0] <= MOST_FIELDS + 1, \
            "MOST_FIELDS rows at most")

/*
 * The fields of each kind. The order of the rows is the order of the
 * text (and of the options that a refusal lists). One rule for control
 * characters in every kind: a field is one line (no C0 or C1 control, no
 * U+2028 or U+2029) unless its format carries line breaks, and then it
 * takes CR, LF and tabs, written as the format writes them (vCard's \n,
 * mailto's %0D%0A, as they are in a MeCard note or address and an SMS).
 */

/* T, S, P, H, as the reader's format has them; an SSID is 32 bytes at most
 * (IEEE 802.11). */
static const Field wifi_fields[] = {
    {"-security", "T:", "", Value::security, Escape::none, 0, 0, 0, 0},
    {"-ssid", "S:", "", Value::line, Escape::wifi, 1, 0, 32, 1},
    {"-password", "P:", "", Value::line, Escape::wifi, 0, 0, 0, 0},
    {"-hidden", "H:", "", Value::flag, Escape::none, 0, 0, 0, 0},
    FIELDS_END
};
FIELDS_FIT(wifi_fields);

/* N (the hook's), FN and the properties, with RFC 2426's default types:
 * a TEL is a voice number, an EMAIL an internet address, an ADR a postal
 * and work address; -cell, -work and -home are TELs of those types. The
 * address goes in ADR's street part. A URL is a URI, not a text value: it
 * is not escaped, so it takes no line break. BDAY is a date value. */
static const Field vcard_fields[] = {
    {"-name", "FN:", "", Value::line, Escape::vcard, 1, 0, 0, 0},
    {"-family", NULL, "", Value::line, Escape::vcard, 0, 0, 0, 0},
    {"-given", NULL, "", Value::line, Escape::vcard, 0, 0, 0, 0},
    {"-nickname", "NICKNAME:", "", Value::line, Escape::vcard, 0, 0, 0, 0},
    {"-birthday", "BDAY:", "", Value::date, Escape::none, 0, 0, 0, 0},
    {"-org", "ORG:", "", Value::line, Escape::vcard, 0, 1, 0, 0},
    {"-title", "TITLE:", "", Value::line, Escape::vcard, 0, 1, 0, 0},
    {"-phone", "TEL:", "", Value::line, Escape::vcard, 0, 1, 0, 0},
    {"-cell", "TEL;TYPE=CELL:", "", Value::line, Escape::vcard, 0, 1, 0, 0},
    {"-work", "TEL;TYPE=WORK:", "", Value::line, Escape::vcard, 0, 1, 0, 0},
    {"-home", "TEL;TYPE=HOME:", "", Value::line, Escape::vcard, 0, 1, 0, 0},
    {"-email", "EMAIL:", "", Value::line, Escape::vcard, 0, 1, 0, 0},
    {"-url", "URL:", "", Value::line, Escape::none, 0, 1, 0, 0},
    {"-address", "ADR:;;", ";;;;", Value::lines, Escape::vcard, 0, 1, 0, 0},
    {"-note", "NOTE:", "", Value::lines, Escape::vcard, 0, 1, 0, 0},
    FIELDS_END
};
FIELDS_FIT(vcard_fields);

/* N (the hook's), then the fields in their order. MeCard has one N field:
 * Family,Given when those are given, else the whole name. Its address and
 * note are free text, line breaks included; the others are one line. */
static const Field mecard_fields[] = {
    {"-name", NULL, "", Value::line, Escape::mecard, 1, 0, 0, 0},
    {"-family", NULL, "", Value::line, Escape::mecard, 0, 0, 0, 0},
    {"-given", NULL, "", Value::line, Escape::mecard, 0, 0, 0, 0},
    {"-phone", "TEL:", "", Value::line, Escape::mecard, 0, 1, 0, 0},
    {"-email", "EMAIL:", "", Value::line, Escape::mecard, 0, 1, 0, 0},
    {"-url", "URL:", "", Value::line, Escape::mecard, 0, 1, 0, 0},
    {"-address", "ADR:", "", Value::lines, Escape::mecard, 0, 1, 0, 0},
    {"-note", "NOTE:", "", Value::lines, Escape::mecard, 0, 0, 0, 0},
    FIELDS_END
};
FIELDS_FIT(mecard_fields);

static const Field geo_fields[] = {
    {"-lat", "", "", Value::latitude, Escape::none, 1, 0, 0, 0},
    {"-lon", "", "", Value::longitude, Escape::none, 1, 0, 0, 0},
    FIELDS_END
};
FIELDS_FIT(geo_fields);

/* The addresses of the path, of cc and of bcc. A subject is one header
 * line; the body's line breaks become CRLF. */
static const Field mailto_fields[] = {
    {"-to", NULL, "", Value::line, Escape::address, 1, 1, 0, 0},
    {"-cc", "cc=", "", Value::line, Escape::address, 0, 1, 0, 0},
    {"-bcc", "bcc=", "", Value::line, Escape::address, 0, 1, 0, 0},
    {"-subject", "subject=", "", Value::line, Escape::query, 0, 0, 0, 0},
    {"-body", "body=", "", Value::lines, Escape::query, 0, 0, 0, 0},
    FIELDS_END
};
FIELDS_FIT(mailto_fields);

/* A local number (one without a leading +) may name the context it is
 * dialled in, as RFC 3966 asks of it: ;phone-context= then a domain name
 * or a global number. */
static const Field tel_fields[] = {
    {"-number", "", "", Value::phone, Escape::none, 1, 0, 0, 0},
    {"-context", ";phone-context=", "", Value::context, Escape::none, 0, 0, 0, 0},
    FIELDS_END
};
FIELDS_FIT(tel_fields);

/* The message is everything after the number's colon, so it is written as
 * it is, line breaks included. The number is as tel's; SMSTO has no place
 * for a phone context. */
static const Field sms_fields[] = {
    {"-number", "", "", Value::phone, Escape::none, 1, 0, 0, 0},
    {"-body", "", "", Value::lines, Escape::none, 0, 0, 0, 0},
    FIELDS_END
};
FIELDS_FIT(sms_fields);

/* Lines 5 to 12 of EPC069-12: BIC, name, IBAN, amount, purpose, structured
 * reference, unstructured text, information for the payer. */
static const Field epc_fields[] = {
    {"-bic", "", "", Value::bic, Escape::none, 0, 0, 0, 0},
    {"-name", "", "", Value::line, Escape::none, 1, 0, 70, 0},
    {"-iban", "", "", Value::iban, Escape::none, 1, 0, 0, 0},
    {"-amount", "EUR", "", Value::amount, Escape::none, 0, 0, 0, 0},
    {"-purpose", "", "", Value::line, Escape::none, 0, 0, 4, 0},
    {"-reference", "", "", Value::line, Escape::none, 0, 0, 35, 0},
    {"-text", "", "", Value::line, Escape::none, 0, 0, 140, 0},
    {"-information", "", "", Value::line, Escape::none, 0, 0, 70, 0},
    FIELDS_END
};
FIELDS_FIT(epc_fields);

/*
 * The kinds, in the order a refusal lists them. vCard lines end in CRLF,
 * the last one too (RFC 2425's grammar); EPC lines in LF (service tag,
 * version 002, character set 1 = UTF-8, identification SCT), the whole
 * at most 331 bytes.
 */
static const Kind kind_table[] = {
    {"wifi", wifi_fields, Layout::properties, "WIFI:", ";", ";", wifi_hook, 0,
            NULL},
    {"vcard", vcard_fields, Layout::properties,
            "BEGIN:VCARD\r\nVERSION:3.0\r\n", "\r\n", "END:VCARD\r\n",
            vcard_hook, 0, NULL},
    {"mecard", mecard_fields, Layout::properties, "MECARD:", ";", ";",
            mecard_hook, 0, NULL},
    {"geo", geo_fields, Layout::joined, "geo:", ",", "", NULL, 0, NULL},
    {"mailto", mailto_fields, Layout::query, "mailto:", "", "", NULL, 0,
            NULL},
    {"tel", tel_fields, Layout::joined, "tel:", "", "", tel_hook, 0, "-number"},
    {"sms", sms_fields, Layout::joined, "SMSTO:", ":", "", NULL, 0, NULL},
    {"epc", epc_fields, Layout::lines, "BCD\n002\n1\nSCT\n", "\n", "",
            epc_hook, 331, NULL},
    {NULL, NULL, Layout::joined, NULL, NULL, NULL, NULL, 0, NULL}
};

static const char *const security_names[] = {"WPA", "WEP", "nopass", NULL};

/*
 * The row of the field of that name in the call's kind.
 */
static int
field_row(const Call *c, const char *name)
{
    for (int i = 0; i < c->fields; i++) {
        if (strcmp(c->kind->fields[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

/*
 * The nth value given for field row i, or NULL.
 */
static Tcl_Obj *
value_of(const Call *c, int i, Tcl_Size n = 0)
{
    Tcl_Obj *item = NULL;
    if (i >= 0 && c->values[i] != NULL) {
        Tcl_ListObjIndex(NULL, c->values[i], n, &item);
    }
    return item;
}

static Tcl_Size
count_of(const Call *c, int i)
{
    Tcl_Size n = 0;
    if (i >= 0 && c->values[i] != NULL) {
        Tcl_ListObjLength(NULL, c->values[i], &n);
    }
    return n;
}

static void
put(Call *c, const char *text)
{
    Tcl_DStringAppend(&c->out, text, -1);
}

/*
 * The failures of a payload, each with the call's words as its texts.
 */
static int
missing(Call *c, const char *option, const char *condition = "")
{
    return fail(c->interp, Manner::result,
            fault_with<Failure::payload_missing>(c->kind->name, condition,
                    option));
}

static int
conflict(Call *c, const char *one, const char *other)
{
    return fail(c->interp, Manner::result,
            fault_with<Failure::payload_conflict>(one, other, c->kind->name));
}

static int
bad_character(Call *c, const Field &f, long long character, long long index,
        const char *reason)
{
    return fail(c->interp, Manner::result,
            fault_with<Failure::payload_character>(character, index, f.name,
                    reason));
}

/*
 * The UTF-8 bytes of a value, in bytes (initialised here; the caller
 * frees it when TCL_OK is returned). A lone surrogate, which has no UTF-8
 * form, is refused (see strict_utf8); TCL_ERROR with the failure
 * reported.
 */
static int
utf8_of(Call *c, const Field &f, Tcl_Obj *value, Tcl_DString *bytes)
{
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(value, &length);
    Tcl_DStringInit(bytes);
    int character = 0;
    const long long refused_at = strict_utf8(text, length, bytes, &character);
    if (refused_at < 0) {
        return TCL_OK;
    }
    Tcl_DStringFree(bytes);
    return bad_character(c, f, character, refused_at,
            "a lone surrogate has no UTF-8 form");
}

/*
 * Decodes the UTF-8 character at p (before end): its code point, with
 * its length in *length. A byte that starts no sequence stands for
 * itself.
 */
static long
next_character(const unsigned char *p, const unsigned char *end, int *length)
{
    int n = *p < 0x80 ? 1 : *p >= 0xF0 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC0 ? 2 : 1;
    if (p + n > end) {
        n = 1;
    }
    long cp = n == 1 ? *p : *p & (0x7F >> n);
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            *length = 1;
            return *p;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *length = n;
    return cp;
}

/*
 * Whether cp is one of the ASCII characters of set.
 */
static int
in_set(long cp, const char *set)
{
    return cp > 0 && cp < 0x80 && strchr(set, (int) cp) != NULL;
}

/*
 * Why a value of kind v cannot hold the character cp at position at (0
 * the first), or NULL when it can. (A lone surrogate never gets here:
 * utf8_of refuses it.)
 */
static const char *
why_character_refused(Value v, long cp, long long at)
{
    /* C0, DEL and C1 (NEL among them), and the Unicode line and paragraph
     * separators, which readers that split lines split at too. */
    const int separator = cp == 0x2028 || cp == 0x2029;
    const int control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || separator;
    switch (v) {
    case Value::line:
        return control ? "the field is one line, without control characters"
                : NULL;
    case Value::lines:
        return separator ? "the field's line breaks are CR, LF or CR LF"
                : control && cp != '\t' && cp != '\n' && cp != '\r'
                ? "the field takes line breaks and tabs, but no other control character"
                : NULL;
    case Value::phone:
        return (cp >= '0' && cp <= '9') || (cp == '+' && at == 0)
                || in_set(cp, "-.()") ? NULL
                : "a phone number takes digits, a leading +, and the separators - . ( )";
    default:
        return NULL;
    }
}

static int
unreserved(long cp)
{
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')
            || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.'
            || cp == '_' || cp == '~';
}

static void
put_percent(Call *c, const unsigned char *p, int n)
{
    for (int i = 0; i < n; i++) {
        char code[3];
        put_percent_byte(code, p[i]);
        Tcl_DStringAppend(&c->out, code, 3);
    }
}

/*
 * Appends the character cp, the n bytes at p, with escaping e; a line
 * break (CR LF, CR or LF) is \n in vCard, %0D%0A in a mailto URI, as it
 * is elsewhere. domain is 1 for the @ before the domain of a mail
 * address, which stands as it is.
 */
static void
put_escaped(Call *c, Escape e, long cp, const unsigned char *p, int n,
        int domain)
{
    const int line_break = cp == '\n' || cp == '\r';
    switch (e) {
    case Escape::none:
        break;
    case Escape::wifi:
    case Escape::mecard:
        if (in_set(cp, e == Escape::wifi ? "\\;,\":" : "\\;,:")) {
            put(c, "\\");
        }
        break;
    case Escape::vcard:
        if (line_break) {
            put(c, "\\n");
            return;
        }
        if (cp == '\\' || cp == ',' || cp == ';') {
            put(c, "\\");
        }
        break;
    case Escape::address:
    case Escape::query:
        if (line_break) {
            put(c, "%0D%0A");
            return;
        }
        if (!unreserved(cp) && !(e == Escape::address
                && (domain || in_set(cp, "!$'()*:")))) {
            put_percent(c, p, n);
            return;
        }
        break;
    }
    Tcl_DStringAppend(&c->out, (const char *) p, n);
}

/*
 * The last @ from p up to end (the one before a mail address's
 * domain), or NULL.
 */
static const unsigned char *
last_at_sign(const unsigned char *p, const unsigned char *end)
{
    const unsigned char *found = NULL;
    for (; p < end; p++) {
        if (*p == '@') {
            found = p;
        }
    }
    return found;
}

/*
 * What a field's value must meet once its characters are read: its
 * limit, counted in characters or in bytes (length), and for a phone
 * number a digit at least. TCL_OK, or TCL_ERROR with the failure
 * reported.
 */
static int
check_value(Call *c, const Field &f, Tcl_Obj *value, long long length,
        long long digits)
{
    if (f.most > 0 && length > f.most) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_length>(f.name, length,
                        f.in_bytes ? "bytes" : "characters", c->kind->name,
                        f.most));
    }
    if (f.value == Value::phone && digits == 0) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_phone>(f.name,
                        Tcl_GetString(value)));
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * put_characters --
 *
 *	Checks a text value of field f and appends it with the field's
 *	escaping (put_escaped), a line break (CR LF, CR or LF) as one break.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the failure reported (a character the
 *	field cannot hold, a value over its limit, a phone number without
 *	a digit).
 *
 *----------------------------------------------------------------------
 */

static int
put_characters(Call *c, const Field &f, Tcl_Obj *value)
{
    Tcl_DString bytes;
    if (utf8_of(c, f, value, &bytes) != TCL_OK) {
        return TCL_ERROR;
    }
    const unsigned char *p = (const unsigned char *) Tcl_DStringValue(&bytes);
    const unsigned char *end = p + Tcl_DStringLength(&bytes);
    const unsigned char *domain_at = last_at_sign(p, end);
    long long index = 0, characters = 0, digits = 0;
    int status = TCL_OK;
    while (p < end) {
        int n;
        long cp = next_character(p, end, &n);
        const char *why = why_character_refused(f.value, cp, characters);
        if (why != NULL) {
            status = bad_character(c, f, cp, index, why);
            break;
        }
        digits += cp >= '0' && cp <= '9';
        if (cp == '\r' && p + 1 < end && p[1] == '\n') {
            n = 2;
        }
        put_escaped(c, f.escape, cp, p, n, p == domain_at);
        /* CR LF is two characters; Tcl 8.6 counts one beyond U+FFFF as
         * two as well, as its string index does. */
        const int pair = cp == '\r' && n == 2;
        index += pair || (cp > 0xFFFF && sizeof(Tcl_UniChar) == 2) ? 2 : 1;
        characters += pair ? 2 : 1;
        p += n;
    }
    const long long length = f.in_bytes ? Tcl_DStringLength(&bytes) : characters;
    Tcl_DStringFree(&bytes);
    if (status != TCL_OK) {
        return status;
    }
    return check_value(c, f, value, length, digits);
}

/*
 * Reads text as a decimal number into *value: blanks around it, a sign,
 * digits with a full stop among or after them, and an exponent. Tcl's own
 * reading differs between releases (8.6 takes 010 for octal 8, 9.0 for
 * 10, and 9.0 takes 1_000), so only this form is read, and it is handed to
 * Tcl without its blanks and its integer part's leading zeros, which no
 * Tcl reads as anything but decimal. 1, or 0 for any other text.
 */
static int
read_decimal(const char *text, double *value)
{
    char digits[64];
    const size_t size = sizeof digits;
    const char *p = text;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    const char *start = p;
    if (*p == '+' || *p == '-') {
        p++;
    }
    const char *integer = p;
    while (*p >= '0' && *p <= '9') {
        p++;
    }
    int count = (int) (p - integer);
    if (*p == '.') {
        for (p++; *p >= '0' && *p <= '9'; p++) {
            count++;
        }
    }
    if (count == 0) {
        return 0;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') {
            p++;
        }
        if (*p < '0' || *p > '9') {
            return 0;
        }
        while (*p >= '0' && *p <= '9') {
            p++;
        }
    }
    const char *end = p;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    if (*p != '\0' || (size_t) (end - start) >= size) {
        return 0;
    }
    size_t n = 0;
    if (integer > start) {
        digits[n++] = *start;
    }
    const char *q = integer;
    while (*q == '0' && q + 1 < end && q[1] >= '0' && q[1] <= '9') {
        q++;
    }
    memcpy(digits + n, q, (size_t) (end - q));
    digits[n + (size_t) (end - q)] = '\0';
    Tcl_Obj *decimal = Tcl_NewStringObj(digits, -1);
    Tcl_IncrRefCount(decimal);
    const int read = Tcl_GetDoubleFromObj(NULL, decimal, value) == TCL_OK;
    Tcl_DecrRefCount(decimal);
    return read;
}

/*
 * A latitude or longitude: a decimal number (see read_decimal), within
 * the range, written with a full stop, no exponent and at most 7 decimals
 * (about a centimetre), without trailing zeros, whatever the locale.
 */
static int
put_degrees(Call *c, const Field &f, Tcl_Obj *value)
{
    const int limit = f.value == Value::latitude ? 90 : 180;
    double degrees = 0;
    if (!read_decimal(Tcl_GetString(value), &degrees)
            || !(degrees >= -limit && degrees <= limit)) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_degrees>(f.name,
                        Tcl_GetString(value), -limit, limit));
    }
    char digits[72];
    char *end = put_fixed(digits, fabs(degrees), 7);
    while (end[-1] == '0') {
        end--;
    }
    if (end[-1] == '.') {
        end--;
    }
    *end = '\0';
    if (degrees < 0 && strcmp(digits, "0") != 0) {
        put(c, "-");
    }
    put(c, digits);
    return TCL_OK;
}

/*
 * An amount in euros, read from its digits (money never goes through
 * binary floating point): 1 to 9 digits, then at most two decimals after
 * a full stop, from 0.01 to 999999999.99, written in its shortest form
 * (12.30 as 12.3, 5.00 as 5).
 */
static int
put_amount(Call *c, const Field &f, Tcl_Obj *value)
{
    const char *text = Tcl_GetString(value);
    const char *p = text;
    while (*p >= '0' && *p <= '9') {
        p++;
    }
    const char *units_end = p;
    const char *cents = p;
    if (*p == '.') {
        cents = ++p;
        while (*p >= '0' && *p <= '9') {
            p++;
        }
    }
    if (*p != '\0' || units_end == text || (*units_end == '.' && p == cents)
            || p - cents > 2) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_amount>(f.name, text));
    }
    const char *units = text;
    while (units < units_end - 1 && *units == '0') {
        units++;
    }
    const char *cents_end = p;
    while (cents_end > cents && cents_end[-1] == '0') {
        cents_end--;
    }
    if (units_end - units > 9 || (*units == '0' && cents_end == cents)) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_amount>(f.name, text));
    }
    Tcl_DStringAppend(&c->out, units, (Tcl_Size) (units_end - units));
    if (cents_end > cents) {
        put(c, ".");
        Tcl_DStringAppend(&c->out, cents, (Tcl_Size) (cents_end - cents));
    }
    return TCL_OK;
}

/*
 * The letters and digits of an IBAN or BIC in upper case, in buffer (room
 * for size - 1 of them), spaces left out when spaces is set (an IBAN is
 * printed in groups of four). The number kept, or -1 for any other
 * character or too many.
 */
static int
compact_code(const char *text, int spaces, char *buffer, int size)
{
    int n = 0;
    for (const char *p = text; *p != '\0'; p++) {
        char ch = *p;
        if (ch == ' ' && spaces) {
            continue;
        }
        if (ch >= 'a' && ch <= 'z') {
            ch = (char) (ch - 'a' + 'A');
        }
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
                || n == size - 1) {
            return -1;
        }
        buffer[n++] = ch;
    }
    buffer[n] = '\0';
    return n;
}

static int
letters(const char *p, int n)
{
    for (int i = 0; i < n; i++) {
        if (p[i] < 'A' || p[i] > 'Z') {
            return 0;
        }
    }
    return 1;
}

/*
 * The countries of the IBAN registry (ISO 13616, kept by SWIFT) and the
 * length of their IBANs, in the order of their codes. Territories that
 * use another country's IBAN (the French overseas departments, the Åland
 * Islands) are not listed: their IBANs begin with that country's code.
 */
static const struct {
    char country[3];
    int length;
} iban_registry[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20},
    {"BE", 16}, {"BG", 22}, {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28},
    {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24}, {"DE", 22}, {"DJ", 27},
    {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23},
    {"GL", 18}, {"GR", 27}, {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28},
    {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27}, {"JO", 30},
    {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20},
    {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22},
    {"MK", 19}, {"MN", 20}, {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28},
    {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24}, {"PL", 28}, {"PS", 29},
    {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27},
    {"SO", 23}, {"ST", 25}, {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26},
    {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
};

/*
 * An IBAN (ISO 13616): a country's two letters, two check digits and up to
 * 30 letters and digits, as long as the registry has that country's IBANs;
 * spaces are dropped and letters put in upper case. Its checksum: with the
 * first four characters moved to the end and each letter read as two
 * digits (A = 10 ... Z = 35), the number modulo 97 is 1.
 */
static int
put_iban(Call *c, const Field &f, Tcl_Obj *value)
{
    const char *text = Tcl_GetString(value);
    char iban[35];
    int n = compact_code(text, 1, iban, sizeof iban);
    if (n < 5 || !letters(iban, 2) || iban[2] < '0' || iban[2] > '9'
            || iban[3] < '0' || iban[3] > '9') {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_iban>(f.name, text));
    }
    int length = 0;
    for (const auto &row : iban_registry) {
        if (row.country[0] == iban[0] && row.country[1] == iban[1]) {
            length = row.length;
        }
    }
    char country[3] = {iban[0], iban[1], '\0'};
    if (length == 0 || n != length) {
        return fail(c->interp, Manner::result, length == 0
                ? fault_with<Failure::payload_iban_country>(f.name, text,
                        country)
                : fault_with<Failure::payload_iban_length>(f.name, text,
                        country, length, n));
    }
    int remainder = 0;
    for (int i = 0; i < n; i++) {
        const char ch = iban[(i + 4) % n];
        remainder = ch <= '9' ? (remainder * 10 + (ch - '0')) % 97
                : (remainder * 100 + (ch - 'A' + 10)) % 97;
    }
    if (remainder != 1) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_checksum>(f.name, text,
                        remainder));
    }
    put(c, iban);
    return TCL_OK;
}

/*
 * A BIC (ISO 9362): four letters of the bank, two of the country, two
 * letters or digits of the place and optionally three of the branch;
 * letters put in upper case.
 */
static int
put_bic(Call *c, const Field &f, Tcl_Obj *value)
{
    const char *text = Tcl_GetString(value);
    char bic[12];
    int n = compact_code(text, 0, bic, sizeof bic);
    if ((n != 8 && n != 11) || !letters(bic, 6)) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_bic>(f.name, text));
    }
    put(c, bic);
    return TCL_OK;
}

/*
 * A phone context (RFC 3966's descriptor): a global number (a + and
 * digits, with the visual separators - . ( )) or a domain name (labels of
 * letters, digits and inner hyphens between full stops, the last one
 * beginning with a letter, a full stop after it allowed).
 */
static int
put_context(Call *c, const Field &f, Tcl_Obj *value)
{
    const char *text = Tcl_GetString(value);
    int valid;
    if (text[0] == '+') {
        int digits = 0;
        valid = 1;
        for (const char *p = text + 1; *p != '\0' && valid; p++) {
            digits += *p >= '0' && *p <= '9';
            valid = (*p >= '0' && *p <= '9') || strchr("-.()", *p) != NULL;
        }
        valid = valid && digits > 0;
    } else {
        size_t n = strlen(text);
        if (n > 0 && text[n - 1] == '.') {
            n--;
        }
        valid = n > 0;
        size_t start = 0;
        char top = 0;
        for (size_t i = 0; i <= n && valid; i++) {
            const char ch = text[i];
            if (i == n || ch == '.') {
                valid = i > start && text[start] != '-' && text[i - 1] != '-';
                top = text[start];
                start = i + 1;
            } else {
                valid = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')
                        || (ch >= '0' && ch <= '9') || ch == '-';
            }
        }
        valid = valid && ((top >= 'a' && top <= 'z') || (top >= 'A' && top <= 'Z'));
    }
    if (!valid) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_context>(f.name, text));
    }
    put(c, text);
    return TCL_OK;
}

/*
 * A date as vCard's date value writes it (ISO 8601's extended form,
 * YYYY-MM-DD): a day that the month of that year has, in the Gregorian
 * calendar.
 */
static int
put_date(Call *c, const Field &f, Tcl_Obj *value)
{
    static const int days[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const char *text = Tcl_GetString(value);
    int valid = strlen(text) == 10 && text[4] == '-' && text[7] == '-';
    for (int i = 0; valid && i < 10; i++) {
        valid = i == 4 || i == 7 || (text[i] >= '0' && text[i] <= '9');
    }
    if (valid) {
        const int year = atoi(text), month = atoi(text + 5), day = atoi(text + 8);
        const int leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        valid = month >= 1 && month <= 12 && day >= 1 && day <= days[month]
                && (month != 2 || day <= 28 + leap);
    }
    if (!valid) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_date>(f.name, text));
    }
    put(c, text);
    return TCL_OK;
}

/*
 * Appends one value of field f as its kind of value is written. A flag
 * writes "true" (the layout leaves out a false one).
 */
static int
put_value(Call *c, const Field &f, Tcl_Obj *value)
{
    switch (f.value) {
    case Value::latitude:
    case Value::longitude:
        return put_degrees(c, f, value);
    case Value::amount:
        return put_amount(c, f, value);
    case Value::iban:
        return put_iban(c, f, value);
    case Value::bic:
        return put_bic(c, f, value);
    case Value::context:
        return put_context(c, f, value);
    case Value::date:
        return put_date(c, f, value);
    case Value::security: {
        int k;
        if (Tcl_GetIndexFromObj(c->interp, value, security_names, "security",
                TCL_EXACT, &k) != TCL_OK) {
            return fail(c->interp, Manner::result, Failure::tcl_value);
        }
        put(c, security_names[k]);
        return TCL_OK;
    }
    case Value::flag:
        put(c, "true");
        return TCL_OK;
    default:
        return put_characters(c, f, value);
    }
}

/*
 * Appends every value of row i, separated by commas.
 */
static int
put_values(Call *c, int i)
{
    const Field &f = c->kind->fields[i];
    for (Tcl_Size n = 0; n < count_of(c, i); n++) {
        if (n > 0) {
            put(c, ",");
        }
        if (put_value(c, f, value_of(c, i, n)) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/*
 * A boolean as Tcl's words spell it (yes, no, true, off ...), or a number
 * read as decimal, as the degrees are: Tcl reads 08 as a boolean on 9.0
 * but not on 8.6, and 1_0 on 9.0 only. Anything that begins like a number
 * must be a decimal one.
 */
static int
read_flag(Call *c, Tcl_Obj *value, int *on)
{
    const char *text = Tcl_GetString(value);
    const char *p = text;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    if ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.') {
        double number = 0;
        if (read_decimal(text, &number)) {
            *on = number != 0;
            return TCL_OK;
        }
        Tcl_SetObjResult(c->interp, Tcl_ObjPrintf(
                "expected boolean value but got \"%s\"", text));
        return fail(c->interp, Manner::result, Failure::tcl_value);
    }
    if (Tcl_GetBooleanFromObj(c->interp, value, on) != TCL_OK) {
        return fail(c->interp, Manner::result, Failure::tcl_value);
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * put_fields --
 *
 *	Writes the fields after the kind's head and hook, in its layout.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the failure of a value reported.
 *
 *----------------------------------------------------------------------
 */

static int
put_fields(Call *c)
{
    const Kind &kind = *c->kind;
    int queried = 0;
    for (int i = 0; i < c->fields; i++) {
        const Field &f = kind.fields[i];
        switch (kind.layout) {
        case Layout::properties:
            for (Tcl_Size n = 0; f.key != NULL && n < count_of(c, i); n++) {
                Tcl_Obj *value = value_of(c, i, n);
                if (f.value == Value::flag) {
                    int on;
                    if (read_flag(c, value, &on) != TCL_OK) {
                        return TCL_ERROR;
                    }
                    if (!on) {
                        continue;
                    }
                }
                put(c, f.key);
                if (put_value(c, f, value) != TCL_OK) {
                    return TCL_ERROR;
                }
                put(c, f.after);
                put(c, kind.separator);
            }
            break;
        case Layout::lines:
        case Layout::joined:
            if (i > 0) {
                put(c, kind.separator);
            }
            if (count_of(c, i) > 0) {
                put(c, f.key);
                if (put_values(c, i) != TCL_OK) {
                    return TCL_ERROR;
                }
            }
            break;
        case Layout::query:
            if (count_of(c, i) == 0) {
                break;
            }
            if (f.key != NULL) {
                put(c, queried++ ? "&" : "?");
                put(c, f.key);
            }
            if (put_values(c, i) != TCL_OK) {
                return TCL_ERROR;
            }
            break;
        }
    }
    if (kind.layout == Layout::lines) {
        /* No value holds a line break: the ones at the end end empty lines. */
        const char *text = Tcl_DStringValue(&c->out);
        Tcl_Size length = Tcl_DStringLength(&c->out);
        while (length > 0 && text[length - 1] == '\n') {
            length--;
        }
        Tcl_DStringSetLength(&c->out, length);
    }
    put(c, kind.tail);
    return TCL_OK;
}

/*
 * wifi: the security is WPA when a password is given, else nopass; an
 * open network has no password, a closed one needs it.
 */
static int
wifi_hook(Call *c)
{
    const int security = field_row(c, "-security");
    const int password = field_row(c, "-password");
    Tcl_Obj *given = value_of(c, security);
    int k = value_of(c, password) != NULL ? 0 : 2;
    if (given != NULL && Tcl_GetIndexFromObj(c->interp, given, security_names,
            "security", TCL_EXACT, &k) != TCL_OK) {
        return fail(c->interp, Manner::result, Failure::tcl_value);
    }
    if (k == 2 && value_of(c, password) != NULL) {
        return conflict(c, "-password", "-security nopass");
    }
    if (k != 2 && value_of(c, password) == NULL) {
        char condition[32];
        snprintf(condition, sizeof condition, " with -security %s",
                security_names[k]);
        return missing(c, "-password", condition);
    }
    if (given == NULL) {
        c->values[security] = Tcl_NewListObj(0, NULL);
        Tcl_IncrRefCount(c->values[security]);
        Tcl_ListObjAppendElement(NULL, c->values[security],
                Tcl_NewStringObj(security_names[k], -1));
    }
    return TCL_OK;
}

/*
 * vcard: N, Family;Given;Additional;Prefix;Suffix, from -family and
 * -given when either is given, else the whole name as its family part.
 */
static int
vcard_hook(Call *c)
{
    const int family = field_row(c, "-family");
    const int given = field_row(c, "-given");
    const int whole = value_of(c, family) == NULL && value_of(c, given) == NULL;
    put(c, "N:");
    if (whole) {
        if (put_values(c, field_row(c, "-name")) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (put_values(c, family) != TCL_OK) {
        return TCL_ERROR;
    }
    put(c, ";");
    if (!whole && put_values(c, given) != TCL_OK) {
        return TCL_ERROR;
    }
    put(c, ";;;");
    put(c, c->kind->separator);
    return TCL_OK;
}

/*
 * mecard: N, Family,Given (the comma between the parts), or the one of
 * them given, or the whole name.
 */
static int
mecard_hook(Call *c)
{
    const int family = field_row(c, "-family");
    const int given = field_row(c, "-given");
    put(c, "N:");
    int status;
    if (value_of(c, family) == NULL && value_of(c, given) == NULL) {
        status = put_values(c, field_row(c, "-name"));
    } else {
        status = put_values(c, family);
        if (status == TCL_OK && value_of(c, family) != NULL
                && value_of(c, given) != NULL) {
            put(c, ",");
        }
        if (status == TCL_OK) {
            status = put_values(c, given);
        }
    }
    put(c, c->kind->separator);
    return status;
}

/*
 * tel: a phone context belongs to a local number; a global one (a leading
 * +) is complete without it.
 */
static int
tel_hook(Call *c)
{
    Tcl_Obj *number = value_of(c, field_row(c, "-number"));
    if (value_of(c, field_row(c, "-context")) != NULL && number != NULL
            && Tcl_GetString(number)[0] == '+') {
        return conflict(c, "-context", "a global -number");
    }
    return TCL_OK;
}

/*
 * epc: the structured reference and the unstructured text exclude each
 * other.
 */
static int
epc_hook(Call *c)
{
    if (value_of(c, field_row(c, "-reference")) != NULL
            && value_of(c, field_row(c, "-text")) != NULL) {
        return conflict(c, "-reference", "-text");
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * read_options --
 *
 *	Reads the option-value pairs of a kind into c->values: an option
 *	must be one of the kind's fields, one that is not repeatable is
 *	given once at most, and an empty value counts as not given (so a
 *	script may pass "" for none). Then every required field must have
 *	a value.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the failure reported.
 *
 *----------------------------------------------------------------------
 */

static int
read_options(Call *c, int count, Tcl_Obj *const words[])
{
    int times[MOST_FIELDS] = {0};
    for (int w = 0; w + 1 < count; w += 2) {
        int i;
        if (Tcl_GetIndexFromObjStruct(c->interp, words[w], c->kind->fields,
                sizeof(Field), "option", 0, &i) != TCL_OK) {
            return fail(c->interp, Manner::result, Failure::tcl_option);
        }
        const Field &f = c->kind->fields[i];
        if (++times[i] > 1 && !f.repeatable) {
            return fail(c->interp, Manner::result,
                    fault_with<Failure::payload_repeated>(f.name,
                            c->kind->name));
        }
        Tcl_Size length;
        Tcl_GetStringFromObj(words[w + 1], &length);
        if (length == 0) {
            continue;
        }
        if (c->values[i] == NULL) {
            c->values[i] = Tcl_NewListObj(0, NULL);
            Tcl_IncrRefCount(c->values[i]);
        }
        Tcl_ListObjAppendElement(NULL, c->values[i], words[w + 1]);
    }
    for (int i = 0; i < c->fields; i++) {
        if (c->kind->fields[i].required && c->values[i] == NULL) {
            return missing(c, c->kind->fields[i].name);
        }
    }
    return TCL_OK;
}

/*
 * Builds the text of the call's kind from its values, in c->out.
 */
static int
build(Call *c)
{
    put(c, c->kind->head);
    if (c->kind->hook != NULL && c->kind->hook(c) != TCL_OK) {
        return TCL_ERROR;
    }
    if (put_fields(c) != TCL_OK) {
        return TCL_ERROR;
    }
    const Tcl_Size size = Tcl_DStringLength(&c->out);
    if (c->kind->most_bytes > 0 && size > c->kind->most_bytes) {
        return fail(c->interp, Manner::result,
                fault_with<Failure::payload_size>(c->kind->name, size,
                        c->kind->most_bytes));
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Vornel_PayloadObjCmd --
 *
 *	qrencode::payload kind ?option value ...?: the text of a payload of
 *	that kind, for render, encode or batch.
 *
 * Results:
 *	TCL_OK with the text, or TCL_ERROR with the message as the result
 *	and -errorcode {VORNEL CODE message}; nothing is built then.
 *
 *----------------------------------------------------------------------
 */

int
Vornel_PayloadObjCmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return usage_error(interp, objv, "kind ?option value ...?");
    }
    int k;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], kind_table, sizeof(Kind),
            "kind", TCL_EXACT, &k) != TCL_OK) {
        return fail(interp, Manner::result, Failure::tcl_value);
    }
    if ((objc - 2) % 2 != 0 && !(objc == 3 && kind_table[k].bare != NULL)) {
        return usage_error(interp, objv, "kind ?option value ...?");
    }
    /* tel N: a lone word stands for the kind's bare option. */
    Tcl_Obj *bare[2] = {NULL, NULL};
    Tcl_Obj *const *words = objv + 2;
    int count = objc - 2;
    if (count == 1) {
        bare[0] = Tcl_NewStringObj(kind_table[k].bare, -1);
        Tcl_IncrRefCount(bare[0]);
        bare[1] = objv[2];
        words = bare;
        count = 2;
    }
    Call call = {};
    call.interp = interp;
    call.kind = &kind_table[k];
    while (call.kind->fields[call.fields].name != NULL) {
        call.fields++;
    }
    Tcl_DStringInit(&call.out);
    int status = read_options(&call, count, words);
    if (status == TCL_OK) {
        status = build(&call);
    }
    if (status == TCL_OK) {
        Tcl_Encoding utf8 = Tcl_GetEncoding(NULL, "utf-8");
        Tcl_DString text;
        Tcl_ExternalToUtfDString(utf8, Tcl_DStringValue(&call.out),
                Tcl_DStringLength(&call.out), &text);
        Tcl_FreeEncoding(utf8);
        Tcl_DStringResult(interp, &text);
    }
    Tcl_DStringFree(&call.out);
    for (int i = 0; i < call.fields; i++) {
        if (call.values[i] != NULL) {
            Tcl_DecrRefCount(call.values[i]);
        }
    }
    if (bare[0] != NULL) {
        Tcl_DecrRefCount(bare[0]);
    }
    return status;
}
