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

/*
 * The rendering of a symbol as a Tcl value: the bytes of a binary
 * type, the text of the others. NULL when the rendering is too large for
 * a Tcl value.
 */
static Tcl_Obj *
rendering_object(const Drawn *drawn, const FileType &type)
{
    if (drawn->length > (size_t) INT_MAX) {
        return NULL;
    }
    const int length = (int) drawn->length;
    switch (type.content) {
    case Content::bytes:
        return Tcl_NewByteArrayObj((const unsigned char *) drawn->data, length);
    case Content::ascii:
        return Tcl_NewStringObj(drawn->data, length);
    case Content::utf8:
        break;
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
 * The dict that qrencode::matrix gives for one symbol.
 */
static Tcl_Obj *
matrix_dict(const Drawn *drawn, const EncoderSettings *s)
{
    const int width = drawn->width;
    Tcl_Obj *rows = Tcl_NewListObj(0, NULL);
    for (int y = 0; y < width; y++) {
        Tcl_ListObjAppendElement(NULL, rows, Tcl_NewStringObj(
                drawn->data + (size_t) y * width, width));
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
 *	holds yet), or no_memory for a rendering too large for a Tcl value.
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
        Tcl_Obj *one = render ? rendering_object(&run->drawn[i], type)
                              : matrix_dict(&run->drawn[i], s);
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
