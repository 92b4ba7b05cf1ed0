/*
 * filetypes.cpp --
 *
 *	The one table of file types: everything the commands, the pipeline
 *	and the documentation's checks know of a file type stands in its row.
 */

#include "output.h"

/*
 * The text types hold escape codes and block characters: their data URIs
 * carry the bytes in base64 and say that they are UTF-8.
 */
#define TEXT_MEDIA "text/plain;charset=utf-8"

constexpr FileType filetype_table[FILETYPE_COUNT + 1] = {
    /* name, member, series suffix, content, one cell, writer, variant,
     * media type and form of its data URI */
    {"png", filetype::png, ".png", Content::bytes, 0, emit_png, 0,
            "image/png", UriForm::base64},
    {"eps", filetype::eps, ".eps", Content::ascii, 0, emit_eps, 0,
            "application/postscript", UriForm::base64},
    {"svg", filetype::svg, ".svg", Content::ascii, 0, emit_svg, 0,
            "image/svg+xml", UriForm::percent},
    {"ansi", filetype::ansi, ".txt", Content::ascii, 1, emit_ansi, 0,
            TEXT_MEDIA, UriForm::base64},
    {"ansi256", filetype::ansi256, ".txt", Content::ascii, 1, emit_ansi, 1,
            TEXT_MEDIA, UriForm::base64},
    {"ascii", filetype::ascii, ".txt", Content::ascii, 1, emit_ascii, 0,
            TEXT_MEDIA, UriForm::base64},
    {"asciii", filetype::asciii, ".txt", Content::ascii, 1, emit_ascii, 1,
            TEXT_MEDIA, UriForm::base64},
    {"utf8", filetype::utf8, ".txt", Content::utf8, 0, emit_utf8, 0,
            TEXT_MEDIA, UriForm::base64},
    {"ansiutf8", filetype::ansiutf8, ".txt", Content::utf8, 0, emit_utf8, 1,
            TEXT_MEDIA, UriForm::base64},
    {"svgpath", filetype::svgpath, ".svg", Content::ascii, 0, emit_svg, 1,
            "image/svg+xml", UriForm::percent},
    {"pdf", filetype::pdf, ".pdf", Content::bytes, 0, emit_pdf, 0,
            "application/pdf", UriForm::base64},
    {"xbm", filetype::xbm, ".xbm", Content::ascii, 0, emit_xbm, 0,
            "image/x-xbitmap", UriForm::base64},
    {"pbm", filetype::pbm, ".pbm", Content::bytes, 0, emit_pbm, 0,
            "image/x-portable-bitmap", UriForm::base64},
    {NULL, filetype::png, NULL, Content::bytes, 0, NULL, 0, NULL,
            UriForm::base64},
};

/*
 * Every member has its row, at its own index, and the NULL row ends the
 * table: checked as the library is compiled.
 */
static constexpr bool
rows_in_order(const FileType *table, int count)
{
    for (int i = 0; i < count; i++) {
        if ((int) table[i].type != i || table[i].name == nullptr) {
            return false;
        }
    }
    return table[count].name == nullptr;
}

static_assert(sizeof filetype_table / sizeof filetype_table[0] == FILETYPE_COUNT + 1,
        "a row for every file type and the end row");
static_assert(rows_in_order(filetype_table, FILETYPE_COUNT),
        "each file type's row at its own index");
