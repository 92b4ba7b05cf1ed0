/*
 * style.cpp --
 *
 *	The kinds of a symbol's modules, the walk of its data area and the
 *	margin a logo leaves (see style.h): what a branded symbol must know
 *	of the symbol before it is drawn.
 */

#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "style.h"
#include "structure.h"

const ModuleKindRow module_kind_table[KIND_COUNT] = {
    {"finder", 'f', GROUP_FINDER},
    {"eye", 'e', GROUP_EYE},
    {"alignment", 'a', GROUP_ALIGNMENT},
    {"timing", 't', GROUP_TIMING},
    {"format", 'm', GROUP_FORMAT},
    {"version", 'v', GROUP_VERSION},
    {"data", 'd', GROUP_DATA},
    {"data", 'c', GROUP_DATA},
    {"data", 'r', GROUP_DATA},
    {NULL, 'l', GROUP_NONE},
};

/*
 * libqrencode's bits of a module (qrencode.h).
 */
enum {
    BIT_DARK = 0x01, BIT_CHECK = 0x02, BIT_FORMAT = 0x04, BIT_VERSION = 0x08,
    BIT_TIMING = 0x10, BIT_ALIGNMENT = 0x20, BIT_FINDER = 0x40,
    BIT_FUNCTION = 0x80
};

int
colour_group_named(const char *name)
{
    for (int k = 0; k < KIND_COUNT; k++) {
        if (module_kind_table[k].name != NULL && strcmp(module_kind_table[k].name, name) == 0) {
            return module_kind_table[k].group;
        }
    }
    return GROUP_NONE;
}

/*
 * The name of a colour group, as -colours and the messages give it.
 */
static const char *
group_name(int group)
{
    for (int k = 0; k < KIND_COUNT; k++) {
        if (module_kind_table[k].group == group) {
            return module_kind_table[k].name;
        }
    }
    return "?";
}

int
style_plain(const Style *style)
{
    return style == NULL || (style->shape == Shape::square
            && style->finder == FinderShape::square && style->named == 0
            && style->logo == NULL);
}

Colour
kind_colour(const Style *style, const EncoderSettings *s, int kind)
{
    const int group = module_kind_table[kind].group;
    if (group == GROUP_NONE) {
        return s->background;
    }
    if (style != NULL && (style->named >> group & 1)) {
        return style->colour[group];
    }
    return s->foreground;
}

int
logo_square(int width, double fraction, int *first)
{
    int inner = (int) ceil(fraction * width - 1e-9);
    if (inner < 1) {
        inner = 1;
    }
    if (inner % 2 == 0) {
        inner++;
    }
    int side = inner + 2;
    if (side > width) {
        side = width;
    }
    *first = (width - side) / 2;
    return side;
}

void
walk_data_area(const Symbol *symbol, WalkVisit *visit, void *context)
{
    const int width = symbol->width;
    const unsigned char *data = symbol->data;
    int bit = 0;
    int upward = 1;
    for (int right = width - 1; right > 0; right -= 2) {
        if (right == 6) {
            /* The vertical timing pattern takes a column of its own. */
            right = 5;
        }
        for (int step = 0; step < width; step++) {
            const int y = upward ? width - 1 - step : step;
            for (int x = right; x >= right - 1; x--) {
                if (!(data[y * width + x] & BIT_FUNCTION)) {
                    visit(x, y, bit++, context);
                }
            }
        }
        upward = !upward;
    }
}

int
codeword_block(int version, int level, int index, int *check)
{
    const BlockRow row = qr_block_row(version, level);
    const int blocks = row.short_blocks + row.long_blocks;
    const int data = qr_data_codewords(version, level);
    if (index < 0 || blocks == 0) {
        return -1;
    }
    if (index < data) {
        *check = 0;
        if (index < row.short_data * blocks) {
            return index % blocks;
        }
        /* The last column of data belongs to the long blocks alone. */
        return row.short_blocks + (index - row.short_data * blocks);
    }
    index -= data;
    if (index < row.check * blocks) {
        *check = 1;
        return index % blocks;
    }
    return -1;
}

/*
 * The kind of a module by libqrencode's bits alone, for every byte: what
 * module_kinds starts from (the eyes are told by geometry after).
 */
static constexpr unsigned char
kind_of_bits(int b)
{
    return (b & BIT_FINDER) ? KIND_FINDER
            : (b & BIT_ALIGNMENT) ? KIND_ALIGNMENT
            : (b & BIT_TIMING) ? KIND_TIMING
            : (b & BIT_VERSION) ? KIND_VERSION
            /* The single dark module is 0x81: a function module of no
             * pattern, drawn with the format information. */
            : (b & (BIT_FORMAT | BIT_FUNCTION)) ? KIND_FORMAT
            : (b & BIT_CHECK) ? KIND_CHECK : KIND_DATA;
}

struct KindsOfBits {
    unsigned char kind[256];
};

static constexpr KindsOfBits
kinds_of_bits()
{
    KindsOfBits table = {};
    for (int b = 0; b < 256; b++) {
        table.kind[b] = kind_of_bits(b);
    }
    return table;
}

static constexpr KindsOfBits bits_kinds = kinds_of_bits();

/*
 * Marks the last count modules of the data area in placement order, the
 * remainder bits, by walking it backwards from its end: libqrencode
 * marks them as check bits, and they are a few modules at the end of a
 * walk of thousands.
 */
static void
mark_remainder(const Symbol *symbol, int count, unsigned char *kinds)
{
    const int width = symbol->width;
    int rights[(4 * QR_TOP_VERSION + 17) / 2];
    int pairs = 0;
    for (int right = width - 1; right > 0; right -= 2) {
        if (right == 6) {
            right = 5;
        }
        assert(pairs < (int) (sizeof rights / sizeof rights[0]));
        rights[pairs++] = right;
    }
    for (int k = pairs - 1; k >= 0 && count > 0; k--) {
        const int right = rights[k];
        const int upward = k % 2 == 0;
        for (int step = width - 1; step >= 0 && count > 0; step--) {
            const int y = upward ? width - 1 - step : step;
            for (int x = right - 1; x <= right && count > 0; x++) {
                if (!(symbol->data[y * width + x] & BIT_FUNCTION)) {
                    kinds[y * width + x] = KIND_REMAINDER;
                    count--;
                }
            }
        }
    }
}

void
module_kinds(const Symbol *symbol, int micro, const Style *style,
        unsigned char *kinds)
{
    const int width = symbol->width;
    const int n = width * width;
    for (int i = 0; i < n; i++) {
        kinds[i] = bits_kinds.kind[symbol->data[i]];
    }
    /* The eyes: the 3 x 3 centre of each finder's 7 x 7 square. */
    const int corners[3][2] = {{0, 0}, {width - 7, 0}, {0, width - 7}};
    for (int f = 0; f < (micro ? 1 : 3); f++) {
        for (int y = 2; y <= 4; y++) {
            for (int x = 2; x <= 4; x++) {
                kinds[(corners[f][1] + y) * width + corners[f][0] + x] = KIND_EYE;
            }
        }
    }
    if (!micro) {
        mark_remainder(symbol, qr_remainder_bits(symbol->version), kinds);
    }
    if (style != NULL && style->logo != NULL) {
        int first;
        const int side = logo_square(width, style->logosize, &first);
        for (int y = first; y < first + side; y++) {
            for (int x = first; x < first + side; x++) {
                if (kinds[y * width + x] != KIND_ALIGNMENT) {
                    kinds[y * width + x] = KIND_LOGO;
                }
            }
        }
    }
}

/*
 * The codewords under a logo's square, marked by the walk.
 */
struct CoveredCodewords {
    int first;
    int side;
    int codewords;
    unsigned char covered[QR_MOST_CODEWORDS];
};

static void
mark_covered(int x, int y, int bit, void *context)
{
    CoveredCodewords *c = (CoveredCodewords *) context;
    if (x >= c->first && x < c->first + c->side && y >= c->first
            && y < c->first + c->side && bit / 8 < c->codewords) {
        c->covered[bit / 8] = 1;
    }
}

/*
 * Which logo squares are known to keep the margin, by version, level and
 * side: what a logo covers depends on the version's function patterns
 * and the square alone, not on the text, so that a batch of thousands of
 * symbols with one logo walks each version's data area once. Set once
 * found and never cleared; a square that does not keep it is counted
 * again, for its message. Read and set with the compiler's atomic
 * builtins: an array of std::atomic would have a constructor to run as
 * the library loads, in a build without optimisation.
 */
static unsigned char margin_kept[QR_TOP_VERSION + 1][LEVEL_COUNT]
        [4 * QR_TOP_VERSION + 18];

Fault
logo_margin(const Symbol *symbol, int level, const Style *style)
{
    const int width = symbol->width;
    const int version = symbol->version;
    CoveredCodewords c;
    c.side = logo_square(width, style->logosize, &c.first);
    assert(version >= 1 && version <= QR_TOP_VERSION && level >= 0
            && level < LEVEL_COUNT && c.side <= width);
    unsigned char *kept = &margin_kept[version][level][c.side];
    if (__atomic_load_n(kept, __ATOMIC_RELAXED)) {
        return fault_of(Failure::none);
    }
    c.codewords = qr_total_codewords(version);
    assert(c.codewords <= QR_MOST_CODEWORDS);
    memset(c.covered, 0, sizeof c.covered);

    static const struct { unsigned char bit; const char *name; } patterns[] = {
        {BIT_FINDER, "finder"}, {BIT_TIMING, "timing"},
        {BIT_FORMAT, "format"}, {BIT_VERSION, "version"},
    };
    for (int y = c.first; y < c.first + c.side; y++) {
        for (int x = c.first; x < c.first + c.side; x++) {
            const unsigned char b = symbol->data[y * width + x];
            for (const auto &p : patterns) {
                if (b & p.bit) {
                    return fault_with<Failure::logo_pattern>(p.name,
                            (long long) version);
                }
            }
            if ((b & ~BIT_DARK) == BIT_FUNCTION) {
                return fault_with<Failure::logo_pattern>("format",
                        (long long) version);
            }
        }
    }
    walk_data_area(symbol, mark_covered, &c);

    int count[QR_MOST_BLOCKS] = {};
    const int blocks = qr_block_count(version, level);
    assert(blocks <= QR_MOST_BLOCKS);
    for (int i = 0; i < c.codewords; i++) {
        int check;
        const int block = codeword_block(version, level, i, &check);
        if (c.covered[i] && block >= 0) {
            count[block]++;
        }
    }
    const int allowed = qr_block_row(version, level).corrects - 1;
    int worst = 0;
    for (int b = 1; b < blocks; b++) {
        if (count[b] > count[worst]) {
            worst = b;
        }
    }
    if (count[worst] > allowed) {
        return fault_with<Failure::logo_margin>((long long) count[worst],
                (long long) worst + 1, level_letters[level],
                (long long) version, (long long) allowed);
    }
    __atomic_store_n(kept, (unsigned char) 1, __ATOMIC_RELAXED);
    return fault_of(Failure::none);
}

/*
 * WCAG's relative luminance of an sRGB colour of channels 0 to 255
 * (doubles: a channel composited is not a whole number).
 */
static double
luminance(double r, double g, double b)
{
    double c[3] = {r / 255.0, g / 255.0, b / 255.0};
    for (double &v : c) {
        v = v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

Fault
check_contrast(const Colour *c, const Colour *background, int group)
{
    /* The background over white, the colour over that. */
    const double ba = background->alpha / 255.0;
    const double br = background->red * ba + 255.0 * (1 - ba);
    const double bg = background->green * ba + 255.0 * (1 - ba);
    const double bb = background->blue * ba + 255.0 * (1 - ba);
    const double ca = c->alpha / 255.0;
    const double lb = luminance(br, bg, bb);
    const double lc = luminance(c->red * ca + br * (1 - ca),
            c->green * ca + bg * (1 - ca), c->blue * ca + bb * (1 - ca));
    if (lc > lb) {
        return fault_with<Failure::contrast_light>(group_name(group));
    }
    const double ratio = (lb + 0.05) / (lc + 0.05);
    if (ratio < 3.0) {
        /* Cut, not rounded: 2.999 must not print as 3.00. */
        const long long hundredths = (long long) floor(ratio * 100.0);
        return fault_with<Failure::contrast_low>(group_name(group),
                hundredths / 100, hundredths % 100);
    }
    return fault_of(Failure::none);
}
