/*
 * record.h --
 *
 *	What a symbol is made from and drawn with, free of Tcl: the settings
 *	record's type, the file types and their table, colours and symbols.
 *	The command layer (through settings.h), the symbol pipeline and the
 *	writers (through output.h) all read it; only the command layer knows
 *	Tcl.
 */

#ifndef VORNEL_RECORD_H
#define VORNEL_RECORD_H

#include <stddef.h>

#include <qrencode.h>

/*
 * The output formats. Their facts (names, suffixes, writers) stand in
 * filetype_table, in the order of these members.
 */
enum class filetype {
    png, eps, svg, ansi, ansi256, ascii, asciii, utf8, ansiutf8, svgpath,
    pdf, xbm, pbm
};
constexpr int FILETYPE_COUNT = (int) filetype::pbm + 1;

/*
 * A colour: each channel 0 to 255. Alpha 255 is opaque, 0 transparent.
 */
struct Colour {
    unsigned int red;
    unsigned int green;
    unsigned int blue;
    unsigned int alpha;
};

/*
 * A symbol as libqrencode returns it: width × width module bytes, row by
 * row from the top; bit 0 of a byte set means a dark module. A list holds
 * the symbols of one structured-append series in order.
 */
typedef QRcode Symbol;
typedef QRcode_List SymbolList;

/*
 * The letters of the error correction levels 0 to 3, as -level takes
 * them and the messages name them; NULL ends the list.
 */
inline constexpr const char *level_letters[5] = {"L", "M", "Q", "H", NULL};

/*
 * What -eci asks for: nothing (the text as it always went), UTF-8 marked
 * with the ECI header of UTF-8, or the narrowest marked form: ASCII
 * without a header, Latin-1 behind the ECI header of ISO-8859-1 when
 * every character has a Latin-1 form, UTF-8 with its header otherwise.
 * Readers guess the character set of 8-bit data without a header, and
 * guess Latin-1 wrongly often: only ASCII reads the same in every guess.
 */
enum Eci { ECI_NONE, ECI_UTF8, ECI_AUTO };
constexpr unsigned int ECI_LATIN1_DESIGNATOR = 3;
constexpr unsigned int ECI_UTF8_DESIGNATOR = 26;

struct Style;

/*
 * The settings of an encode. Each field has its initial value where it
 * is declared: the process settings start so (settings.cpp), and a
 * record made with {} or without an initialiser holds them too.
 */
struct EncoderSettings {
    int version = 0;        /* QR: smallest version (0 = any); MQR: exact */
    int level = 0;          /* error correction 0..3 = L, M, Q, H */
    int micro = 0;          /* 1: Micro QR Code symbols */
    int mode_8bit = 0;      /* 1: whole text as 8-bit data */
    int casesensitive = 1;  /* 0: library folds lower case to upper */
    int string_mode = QR_MODE_8;    /* QR_MODE_8 or QR_MODE_KANJI: hint
                                     * for text */
    int structured = 0;     /* 1: structured-append series */
    ::filetype filetype = ::filetype::png;  /* output format */
    int size = 3;           /* module size: pixels, points or scale */
    int quiet_zone = 4;     /* in the process settings only: the quiet
                             * zone of the last encode, stored as encode
                             * always has (note_side_effects); drawing
                             * reads Geometry's */
    int dpi = 72;           /* resolution in dots per inch */
    Colour foreground = {0, 0, 0, 255};         /* dark modules: opaque
                                                 * black */
    Colour background = {255, 255, 255, 255};   /* light modules and
                                                 * margin: opaque white */
    /* Per call only (options without a setter): */
    int margin = -1;        /* quiet zone asked for; -1: 4 (QR), 2 (MQR) */
    int eci = ECI_NONE;     /* Eci member: how the text is marked; none:
                             * the text as it always went */
    int boost = 0;          /* 1: the highest level the version holds */
    int datauri = 0;        /* 1: renderings as data URIs */
    const Style *style = nullptr;   /* shapes, colours of each kind, logo
                                     * (style.h), owned by the call;
                                     * NULL: none */
};

/*
 * What a rendering is as a value: the bytes of a binary file, ASCII
 * text, or text in UTF-8.
 */
enum class Content { bytes, ascii, utf8 };

/*
 * How a rendering is written in a data URI: its bytes in base64, or
 * (for text a browser reads as it stands, SVG) the bytes themselves with
 * only those percent-encoded that a data URI cannot hold.
 */
enum class UriForm { base64, percent };

struct Output;
struct Fault;
struct Geometry;

/*
 * A writer: draws one symbol, laid out as its geometry says, with the
 * settings on the target (see output.h for the contract); variant tells
 * the members that share a writer apart.
 */
typedef Fault WriterProc(const Symbol *symbol, const Geometry *g,
        const EncoderSettings *s, int variant, Output *out);

/*
 * The one table of file types, indexed by filetype and ended by a row
 * whose name is NULL (Tcl_GetIndexFromObjStruct reads it as it stands).
 */
struct FileType {
    const char *name;       /* as setfiletype and -type take it */
    ::filetype type;        /* its member, the row's own index */
    const char *suffix;     /* of the numbered files of a series */
    Content content;
    int one_cell;           /* 1: every module one character cell, so the
                             * module size plays no part: the geometry's
                             * is 1, and so becomes the process setting
                             * once such a writer ran (note_side_effects) */
    WriterProc *writer;
    int variant;
    const char *media_type; /* of its data URI */
    UriForm uri_form;
};

extern const FileType filetype_table[FILETYPE_COUNT + 1];

#endif /* VORNEL_RECORD_H */
