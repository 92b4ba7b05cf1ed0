/*
 * style.h --
 *
 *	Branded symbols, free of Tcl: the shape of the modules, the style of
 *	the finder patterns, a colour for each kind of module and a logo in
 *	the middle, and the facts they need of a symbol: what kind each
 *	module is, and which codewords a logo covers, so that a symbol whose
 *	error correction would be left with too little margin is refused
 *	before it is drawn.
 *
 *	The command layer builds one Style for a call from its options and
 *	points EncoderSettings.style at it; the pipeline checks the margin
 *	(logo_margin) and gives each writer the kinds of the symbol's
 *	modules with the geometry. No style (NULL), or a plain one
 *	(style_plain), draws exactly what the writers drew before styles
 *	existed.
 */

#ifndef VORNEL_STYLE_H
#define VORNEL_STYLE_H

#include <stddef.h>

#include "record.h"
#include "failure.h"

/*
 * The shape of each dark module outside the finder patterns (alignment
 * patterns follow it): the whole cell; a circle of diameter 0.9 of a
 * module; a square with its corners rounded (radius 0.5 of a module)
 * where both neighbours along the corner's edges are light; a square of
 * 0.8 of a module centred in its cell. Every shape covers its cell's
 * centre, where readers sample.
 */
enum class Shape { square, dot, rounded, gapped };

/*
 * The three finder patterns as whole shapes, the 7 × 7 ring and the 3 × 3
 * eye: squares, rounded squares, circles.
 */
enum class FinderShape { square, rounded, dot };

/*
 * What a module of a symbol is. The groups are what -colours names: the
 * three kinds of the data area share one colour.
 */
enum ModuleKind : unsigned char {
    KIND_FINDER,        /* 7 × 7 ring of a finder pattern, its separator */
    KIND_EYE,           /* the 3 × 3 centre of a finder pattern */
    KIND_ALIGNMENT,
    KIND_TIMING,
    KIND_FORMAT,        /* format information and the single dark module */
    KIND_VERSION,       /* version information */
    KIND_DATA,          /* a bit of a data codeword */
    KIND_CHECK,         /* a bit of a check codeword */
    KIND_REMAINDER,     /* a bit of the data area in no codeword */
    KIND_LOGO,          /* cleared for the logo: drawn light */
    KIND_COUNT
};

enum ColourGroup {
    GROUP_FINDER, GROUP_EYE, GROUP_ALIGNMENT, GROUP_TIMING, GROUP_FORMAT,
    GROUP_VERSION, GROUP_DATA, GROUP_COUNT,
    GROUP_NONE = -1     /* the logo's modules: no colour of their own */
};

/*
 * The one table of kinds, indexed by ModuleKind: the name -colours knows
 * the kind's group by (NULL: none), the kind's letter in matrix's kinds,
 * and its colour group.
 */
struct ModuleKindRow {
    const char *name;
    char letter;
    int group;
};

extern const ModuleKindRow module_kind_table[KIND_COUNT];

/*
 * The group -colours names name, or GROUP_NONE.
 */
int colour_group_named(const char *name);

/*
 * A logo: the PNG bytes as the script gave them (borrowed for the call;
 * SVG embeds them as they stand) and the image they hold, decoded to
 * 8-bit RGBA with straight alpha, width × height pixels, rows from the
 * top, and the bytes in base64, made once with the decoding (logo.cpp).
 */
struct Logo {
    const unsigned char *png;
    size_t png_length;
    int width;
    int height;
    unsigned char *rgba;
    char *base64;               /* the PNG bytes in base64, base64_length
                                 * characters (not NUL-ended), for the data
                                 * URI the SVG writer embeds */
    size_t base64_length;
};

/*
 * The largest logo taken, a side in pixels: a larger one is refused from
 * its header, before anything is decoded.
 */
constexpr int LOGO_SIDE_MAX = 4096;

/*
 * The style of one call. colour[g] is used when bit g of named is set;
 * a group not named takes the settings' foreground. logosize is the
 * fraction of the symbol's side (without the quiet zone) that the logo
 * takes, from 0.05 to 0.4.
 */
struct Style {
    Shape shape = Shape::square;
    FinderShape finder = FinderShape::square;
    unsigned int named = 0;
    Colour colour[GROUP_COUNT] = {};
    const Logo *logo = nullptr;
    double logosize = 0.2;
};

/*
 * 1 when the style draws what no style draws: square modules, square
 * finders, no colour named, no logo. NULL is plain.
 */
int style_plain(const Style *style);

/*
 * The colour dark modules of kind k are drawn in under the style and the
 * settings' foreground (KIND_LOGO: the background).
 */
Colour kind_colour(const Style *style, const EncoderSettings *s, int kind);

/*
 * The square cleared for a logo on a symbol of width modules: the
 * smallest odd number of modules at least fraction × width, and a module
 * of padding on each side. Returns its side (odd, as width is, so that
 * it is centred exactly) and puts its first row and column in *first.
 */
int logo_square(int width, double fraction, int *first);

/*
 * The kinds of the modules of a QR Code or Micro QR Code symbol,
 * width × width of them row by row, into kinds: from
 * libqrencode's bits (bit 1 tells check codewords from data), the
 * finder's geometry for the eyes, and the walk of the data area for the
 * remainder bits, which libqrencode marks as check bits; with a logo in
 * the style, the modules of its square that are not alignment modules
 * are KIND_LOGO.
 */
void module_kinds(const Symbol *symbol, int micro, const Style *style,
        unsigned char *kinds);

/*
 * The walk of a QR Code symbol's data area in placement order: calls
 * visit(x, y, bit, context) for each module of the data area (every
 * module that libqrencode does not mark as a function module), bit the
 * index of the bit in the interleaved codeword sequence: codeword
 * bit / 8, its bit 7 - bit % 8. Bits from 8 × qr_total_codewords on are
 * remainder bits.
 */
typedef void WalkVisit(int x, int y, int bit, void *context);
void walk_data_area(const Symbol *symbol, WalkVisit *visit, void *context);

/*
 * The block and the place in it of codeword index (of the interleaved
 * sequence) of a QR Code version and level: *block 0 the first, *check
 * 1 for a check codeword. -1 past the last codeword.
 */
int codeword_block(int version, int level, int index, int *check);

/*
 * Whether the logo of the style leaves the symbol its margin: no
 * finder, timing, format or version module under its square, and in
 * every block at most corrects - 1 codewords with a module under it.
 * Returns an empty Fault, or the refusal (logo_margin naming the worst
 * block, logo_pattern naming the pattern).
 */
Fault logo_margin(const Symbol *symbol, int level, const Style *style);

/*
 * Whether colour c stands out of the background as dark modules must:
 * a contrast of at least 3:1 (WCAG's relative luminance ratio, c
 * composited over the background, the background over white) and not
 * lighter than the background. Returns an empty Fault or contrast_low,
 * contrast_light naming the group.
 */
Fault check_contrast(const Colour *c, const Colour *background, int group);

/*
 * Decodes a logo's PNG bytes into *logo (logo.cpp): any colour type and
 * bit depth, interlaced or not, to 8-bit RGBA. A header declaring more
 * than LOGO_SIDE_MAX pixels a side is refused before any pixel memory
 * is taken. reason receives libpng's words on a failure (room bytes,
 * NUL-ended); the Fault's text points at it. release_logo frees the
 * pixels (and is safe on a logo that failed).
 */
Fault decode_logo(const unsigned char *png, size_t length, Logo *logo,
        char *reason, size_t room);
void release_logo(Logo *logo);

/*
 * The logo scaled to fit a box of box_width × box_height pixels with its
 * aspect kept (logo.cpp): *width × *height pixels of 8-bit RGBA with
 * straight alpha, into out (room for box_width × box_height pixels), by
 * area averaging in integer arithmetic (each output pixel the mean of
 * the source area it covers, weighted by coverage and alpha), so that
 * every build gives the same bytes.
 */
void scale_logo(const Logo *logo, int box_width, int box_height,
        unsigned char *out, int *width, int *height);

#endif /* VORNEL_STYLE_H */
