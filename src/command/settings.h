/*
 * settings.h --
 *
 *	The process-wide settings of the qrencode commands, the output
 *	file types and the lock that guards the settings. One record and one
 *	lock serve every interpreter and thread of the process. Setters change
 *	a field under the lock; an encode copies the whole record under the
 *	lock and then works from its copy, so a symbol is always made from one
 *	consistent set of settings while encodes in other threads run at the
 *	same time.
 */

#ifndef VORNEL_SETTINGS_H
#define VORNEL_SETTINGS_H

#include <tcl.h>
#include <qrencode.h>

/*
 * Tcl 9 hands lengths back as Tcl_Size; Tcl 8.6 uses int.
 */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

#define VORNEL_NS "qrencode::"          /* prefix of every command name */

/*
 * The output formats, in the order of their members; the name under
 * which qrencode::setfiletype accepts each is in filetype_names.
 */
enum class filetype {
    png, eps, svg, ansi, ansi256, ascii, asciii, utf8, ansiutf8, svgpath
};
#define FILETYPE_COUNT 10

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

struct EncoderSettings {
    int version;            /* QR: smallest version (0 = any); MQR: exact */
    int level;              /* error correction 0..3 = L, M, Q, H */
    int micro;              /* 1: Micro QR Code symbols */
    int mode_8bit;          /* 1: whole text as 8-bit data */
    int casesensitive;      /* 0: library folds lower case to upper */
    int string_mode;        /* QR_MODE_8 or QR_MODE_KANJI: hint for text */
    int structured;         /* 1: structured-append series */
    ::filetype filetype;    /* output format */
    int size;               /* module size: pixels, points or scale */
    int quiet_zone;         /* margin in modules, set by each encode */
    int dpi;                /* resolution in dots per inch */
    Colour foreground;      /* dark modules */
    Colour background;      /* light modules and margin */
};

/*
 * The settings and the lock, defined in settings.cpp. A Tcl_Mutex is
 * created by Tcl on its first lock and never freed.
 */
extern EncoderSettings encoder_settings;
extern Tcl_Mutex encode_lock;
extern const char *const filetype_names[FILETYPE_COUNT + 1];

/*
 * Reads "RRGGBB" or "RRGGBBAA" (hexadecimal, either case) into *colour.
 * Returns 0 when accepted, -1 otherwise; a refused text leaves *colour
 * unchanged.
 */
int parse_colour(const char *text, Colour *colour);

/*
 * 1 for the file types whose writers draw every module as the same
 * character cell and so set the module size to 1 (ANSI and ASCII).
 */
int resets_size(filetype type);

#endif /* VORNEL_SETTINGS_H */
