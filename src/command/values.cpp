/*
 * values.cpp --
 *
 *	The Tcl values of drawn symbols: a rendering as the bytes or the text
 *	that a file of its type holds, the module matrix as a dict, and for a
 *	series a list of them. render, matrix and batch hand them to the
 *	script.
 */

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "command.h"
#include "print.h"

/*
 * Room kept free after a large copy, for what Tcl allocates next (the
 * object, a list's growth, the message of a failure).
 */
enum { HEADROOM = 64 * 1024 };

int
value_room(size_t size)
{
    if (size > (size_t) INT_MAX - HEADROOM) {
        return 0;
    }
    char *trial = (char *) Tcl_AttemptAlloc((unsigned) (size + HEADROOM));
    if (trial == NULL) {
        return 0;
    }
    Tcl_Free(trial);
    return 1;
}

/*
 * 1 when the UTF-8 bytes of a writer are already Tcl's internal form,
 * which differs only for U+0000 and (in Tcl 8.6) for characters beyond
 * U+FFFF. The writers write neither, but the conversion stays for any
 * text that would.
 */
static int
internal_form(const char *data, size_t length)
{
    if (memchr(data, 0, length) != NULL) {
        return 0;
    }
    for (size_t i = 0; i < length; i++) {
        if ((unsigned char) data[i] >= 0xF0) {
            return 0;
        }
    }
    return 1;
}

/*
 * The rendering of a symbol as a Tcl value: the bytes of a binary
 * type, the text of the others. The drawn buffer is cut to its length
 * first, so that it and the copy are all the memory it takes. NULL when
 * the rendering is too large for a Tcl value or memory is short.
 */
static Tcl_Obj *
rendering_object(Drawn *drawn, const FileType &type)
{
    if (drawn->length > (size_t) INT_MAX || drawn->length == 0) {
        return drawn->length == 0 ? Tcl_NewObj() : NULL;
    }
    char *cut = (char *) realloc(drawn->data, drawn->length);
    if (cut != NULL) {
        drawn->data = cut;
    }
    const int length = (int) drawn->length;
    if (type.content == Content::bytes) {
        return value_room(drawn->length + 64)
                ? Tcl_NewByteArrayObj((const unsigned char *) drawn->data, length)
                : NULL;
    }
    if (type.content == Content::ascii || internal_form(drawn->data, drawn->length)) {
        return value_room(drawn->length + 1)
                ? Tcl_NewStringObj(drawn->data, length) : NULL;
    }
    /* The DString may grow to twice the text, and the object copies it. */
    if (!value_room(3 * drawn->length + 2)) {
        return NULL;
    }
    Tcl_Encoding utf8 = Tcl_GetEncoding(NULL, "utf-8");
    Tcl_DString text;
    Tcl_ExternalToUtfDString(utf8, drawn->data, length, &text);
    Tcl_FreeEncoding(utf8);
    Tcl_Obj *result = Tcl_NewStringObj(Tcl_DStringValue(&text),
            Tcl_DStringLength(&text));
    Tcl_DStringFree(&text);
    return result;
}

/*
 * Whether a byte is percent-encoded in a data URI of the percent form.
 */
static int
escaped(unsigned char c)
{
    return c < 0x20 || c > 0x7E || c == '%' || c == '#';
}

/*
 *----------------------------------------------------------------------
 *
 * data_uri --
 *
 *	The rendering of a symbol as a data URI of its type's media type:
 *	the bytes in base64, or for the percent form the bytes as they are
 *	but for those a URI cannot hold as they stand: "%", "#" (which
 *	would end the URI's data), line ends, other control characters and
 *	every byte outside printable ASCII, each as %XX.
 *
 * Results:
 *	The URI, an ASCII string; NULL when it would be too long for a Tcl
 *	value.
 *
 *----------------------------------------------------------------------
 */

static Tcl_Obj *
data_uri(const Drawn *drawn, const FileType &type)
{
    const unsigned char *bytes = (const unsigned char *) drawn->data;
    const size_t n = drawn->length;
    const int percent = type.uri_form == UriForm::percent;
    size_t body = (n + 2) / 3 * 4;
    if (percent) {
        body = n;
        for (size_t i = 0; i < n; i++) {
            body += escaped(bytes[i]) ? 2 : 0;
        }
    }
    const char *const scheme = "data:";
    const char *const separator = percent ? "," : ";base64,";
    const size_t head = strlen(scheme) + strlen(type.media_type)
            + strlen(separator);
    if (n > (size_t) INT_MAX || head + body > (size_t) INT_MAX) {
        return NULL;
    }

    Tcl_Obj *uri = Tcl_NewObj();
    if (!Tcl_AttemptSetObjLength(uri, (Tcl_Size) (head + body))) {
        Tcl_DecrRefCount(uri);
        return NULL;
    }
    char *p = Tcl_GetString(uri);
    p = put_text(p, scheme);
    p = put_text(p, type.media_type);
    p = put_text(p, separator);
    if (percent) {
        for (size_t i = 0; i < n; i++) {
            const unsigned char c = bytes[i];
            if (escaped(c)) {
                p = put_percent_byte(p, c);
            } else {
                *p++ = (char) c;
            }
        }
    } else {
        put_base64(p, bytes, n);
    }
    return uri;
}

/*
 * The dict that qrencode::matrix gives for one symbol, or NULL when
 * memory is short: each row an object of its own in a list.
 */
static Tcl_Obj *
matrix_dict(const Drawn *drawn, const EncoderSettings *s)
{
    const int width = drawn->width;
    if (!value_room(2 * (size_t) width * ((size_t) width + 1 + 128) + 4096)) {
        return NULL;
    }
    /* The kinds' letters follow the modules in the buffer. */
    const char *letters = drawn->data + (size_t) width * width;
    Tcl_Obj *rows = Tcl_NewListObj(0, NULL);
    Tcl_Obj *kinds = Tcl_NewListObj(0, NULL);
    for (int y = 0; y < width; y++) {
        Tcl_ListObjAppendElement(NULL, rows, Tcl_NewStringObj(
                drawn->data + (size_t) y * width, width));
        Tcl_ListObjAppendElement(NULL, kinds, Tcl_NewStringObj(
                letters + (size_t) y * width, width));
    }

    Tcl_Obj *dict = Tcl_NewDictObj();
    struct {
        const char *key;
        Tcl_Obj *value;
    } entries[] = {
        {"version", Tcl_NewIntObj(drawn->version)},
        {"micro", Tcl_NewIntObj(s->micro)},
        {"level", Tcl_NewIntObj(drawn->level)},
        {"width", Tcl_NewIntObj(width)},
        {"margin", Tcl_NewIntObj(drawn->margin)},
        {"rows", rows},
        {"kinds", kinds},
    };
    for (const auto &entry : entries) {
        Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj(entry.key, -1),
                entry.value);
    }
    return dict;
}

/*
 *----------------------------------------------------------------------
 *
 * run_value --
 *
 *	The value of what draw_symbols made for the memory sink (render)
 *	or the modules sink (matrix): the value of the one symbol, or for a
 *	series the list of them in order. Each buffer of the run is freed
 *	as soon as its value is made.
 *
 * Results:
 *	An empty Fault with the value in *value (a new object that nobody
 *	holds yet), or no_memory for a rendering too large for a Tcl value
 *	or one that memory cannot hold twice (the run's buffer and Tcl's
 *	copy); the values made so far are freed then.
 *
 *----------------------------------------------------------------------
 */

Fault
run_value(Run *run, const EncoderSettings *s, int render, Tcl_Obj **value)
{
    const FileType &type = filetype_table[(int) s->filetype];
    Tcl_Obj *values = s->structured ? Tcl_NewListObj(0, NULL) : NULL;
    *value = NULL;
    for (int i = 0; i < run->count; i++) {
        Tcl_Obj *one = !render ? matrix_dict(&run->drawn[i], s)
                : s->datauri ? data_uri(&run->drawn[i], type)
                : rendering_object(&run->drawn[i], type);
        free(run->drawn[i].data);
        run->drawn[i].data = NULL;
        if (one == NULL) {
            if (values != NULL) {
                Tcl_DecrRefCount(values);
            }
            return fault_of(Failure::no_memory);
        }
        if (values == NULL) {
            *value = one;
            return fault_of(Failure::none);
        }
        Tcl_ListObjAppendElement(NULL, values, one);
    }
    *value = values;
    return fault_of(Failure::none);
}
