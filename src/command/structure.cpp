/*
 * structure.cpp --
 *
 *	The table of the QR Code error correction blocks and what derives
 *	from it; see structure.h. Free of Tcl. The table is checked against
 *	the module count of every version when this file compiles.
 */

#include "structure.h"

/*
 * The blocks of versions 1 to 40 (row 0 unused) at levels L, M, Q, H:
 * short blocks, their data codewords, long blocks (one data codeword
 * more), check codewords per block, wrong codewords a block corrects.
 */
static constexpr BlockRow block_table[QR_TOP_VERSION + 1][LEVEL_COUNT] = {
    /*  0 */ {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
              {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    /*  1 */ {{1, 19, 0, 7, 2}, {1, 16, 0, 10, 4},
              {1, 13, 0, 13, 6}, {1, 9, 0, 17, 8}},
    /*  2 */ {{1, 34, 0, 10, 4}, {1, 28, 0, 16, 8},
              {1, 22, 0, 22, 11}, {1, 16, 0, 28, 14}},
    /*  3 */ {{1, 55, 0, 15, 7}, {1, 44, 0, 26, 13},
              {2, 17, 0, 18, 9}, {2, 13, 0, 22, 11}},
    /*  4 */ {{1, 80, 0, 20, 10}, {2, 32, 0, 18, 9},
              {2, 24, 0, 26, 13}, {4, 9, 0, 16, 8}},
    /*  5 */ {{1, 108, 0, 26, 13}, {2, 43, 0, 24, 12},
              {2, 15, 2, 18, 9}, {2, 11, 2, 22, 11}},
    /*  6 */ {{2, 68, 0, 18, 9}, {4, 27, 0, 16, 8},
              {4, 19, 0, 24, 12}, {4, 15, 0, 28, 14}},
    /*  7 */ {{2, 78, 0, 20, 10}, {4, 31, 0, 18, 9},
              {2, 14, 4, 18, 9}, {4, 13, 1, 26, 13}},
    /*  8 */ {{2, 97, 0, 24, 12}, {2, 38, 2, 22, 11},
              {4, 18, 2, 22, 11}, {4, 14, 2, 26, 13}},
    /*  9 */ {{2, 116, 0, 30, 15}, {3, 36, 2, 22, 11},
              {4, 16, 4, 20, 10}, {4, 12, 4, 24, 12}},
    /* 10 */ {{2, 68, 2, 18, 9}, {4, 43, 1, 26, 13},
              {6, 19, 2, 24, 12}, {6, 15, 2, 28, 14}},
    /* 11 */ {{4, 81, 0, 20, 10}, {1, 50, 4, 30, 15},
              {4, 22, 4, 28, 14}, {3, 12, 8, 24, 12}},
    /* 12 */ {{2, 92, 2, 24, 12}, {6, 36, 2, 22, 11},
              {4, 20, 6, 26, 13}, {7, 14, 4, 28, 14}},
    /* 13 */ {{4, 107, 0, 26, 13}, {8, 37, 1, 22, 11},
              {8, 20, 4, 24, 12}, {12, 11, 4, 22, 11}},
    /* 14 */ {{3, 115, 1, 30, 15}, {4, 40, 5, 24, 12},
              {11, 16, 5, 20, 10}, {11, 12, 5, 24, 12}},
    /* 15 */ {{5, 87, 1, 22, 11}, {5, 41, 5, 24, 12},
              {5, 24, 7, 30, 15}, {11, 12, 7, 24, 12}},
    /* 16 */ {{5, 98, 1, 24, 12}, {7, 45, 3, 28, 14},
              {15, 19, 2, 24, 12}, {3, 15, 13, 30, 15}},
    /* 17 */ {{1, 107, 5, 28, 14}, {10, 46, 1, 28, 14},
              {1, 22, 15, 28, 14}, {2, 14, 17, 28, 14}},
    /* 18 */ {{5, 120, 1, 30, 15}, {9, 43, 4, 26, 13},
              {17, 22, 1, 28, 14}, {2, 14, 19, 28, 14}},
    /* 19 */ {{3, 113, 4, 28, 14}, {3, 44, 11, 26, 13},
              {17, 21, 4, 26, 13}, {9, 13, 16, 26, 13}},
    /* 20 */ {{3, 107, 5, 28, 14}, {3, 41, 13, 26, 13},
              {15, 24, 5, 30, 15}, {15, 15, 10, 28, 14}},
    /* 21 */ {{4, 116, 4, 28, 14}, {17, 42, 0, 26, 13},
              {17, 22, 6, 28, 14}, {19, 16, 6, 30, 15}},
    /* 22 */ {{2, 111, 7, 28, 14}, {17, 46, 0, 28, 14},
              {7, 24, 16, 30, 15}, {34, 13, 0, 24, 12}},
    /* 23 */ {{4, 121, 5, 30, 15}, {4, 47, 14, 28, 14},
              {11, 24, 14, 30, 15}, {16, 15, 14, 30, 15}},
    /* 24 */ {{6, 117, 4, 30, 15}, {6, 45, 14, 28, 14},
              {11, 24, 16, 30, 15}, {30, 16, 2, 30, 15}},
    /* 25 */ {{8, 106, 4, 26, 13}, {8, 47, 13, 28, 14},
              {7, 24, 22, 30, 15}, {22, 15, 13, 30, 15}},
    /* 26 */ {{10, 114, 2, 28, 14}, {19, 46, 4, 28, 14},
              {28, 22, 6, 28, 14}, {33, 16, 4, 30, 15}},
    /* 27 */ {{8, 122, 4, 30, 15}, {22, 45, 3, 28, 14},
              {8, 23, 26, 30, 15}, {12, 15, 28, 30, 15}},
    /* 28 */ {{3, 117, 10, 30, 15}, {3, 45, 23, 28, 14},
              {4, 24, 31, 30, 15}, {11, 15, 31, 30, 15}},
    /* 29 */ {{7, 116, 7, 30, 15}, {21, 45, 7, 28, 14},
              {1, 23, 37, 30, 15}, {19, 15, 26, 30, 15}},
    /* 30 */ {{5, 115, 10, 30, 15}, {19, 47, 10, 28, 14},
              {15, 24, 25, 30, 15}, {23, 15, 25, 30, 15}},
    /* 31 */ {{13, 115, 3, 30, 15}, {2, 46, 29, 28, 14},
              {42, 24, 1, 30, 15}, {23, 15, 28, 30, 15}},
    /* 32 */ {{17, 115, 0, 30, 15}, {10, 46, 23, 28, 14},
              {10, 24, 35, 30, 15}, {19, 15, 35, 30, 15}},
    /* 33 */ {{17, 115, 1, 30, 15}, {14, 46, 21, 28, 14},
              {29, 24, 19, 30, 15}, {11, 15, 46, 30, 15}},
    /* 34 */ {{13, 115, 6, 30, 15}, {14, 46, 23, 28, 14},
              {44, 24, 7, 30, 15}, {59, 16, 1, 30, 15}},
    /* 35 */ {{12, 121, 7, 30, 15}, {12, 47, 26, 28, 14},
              {39, 24, 14, 30, 15}, {22, 15, 41, 30, 15}},
    /* 36 */ {{6, 121, 14, 30, 15}, {6, 47, 34, 28, 14},
              {46, 24, 10, 30, 15}, {2, 15, 64, 30, 15}},
    /* 37 */ {{17, 122, 4, 30, 15}, {29, 46, 14, 28, 14},
              {49, 24, 10, 30, 15}, {24, 15, 46, 30, 15}},
    /* 38 */ {{4, 122, 18, 30, 15}, {13, 46, 32, 28, 14},
              {48, 24, 14, 30, 15}, {42, 15, 32, 30, 15}},
    /* 39 */ {{20, 117, 4, 30, 15}, {40, 47, 7, 28, 14},
              {43, 24, 22, 30, 15}, {10, 15, 67, 30, 15}},
    /* 40 */ {{19, 118, 6, 30, 15}, {18, 47, 31, 28, 14},
              {34, 24, 34, 30, 15}, {20, 15, 61, 30, 15}},
};

static constexpr int
side_of(int version)
{
    return 17 + 4 * version;
}

/*
 * The modules of a version's data area: the whole symbol less its
 * function patterns. Those are three finder patterns with their
 * separators (8 x 8 each), the two timing patterns between them
 * (side - 16 each), the format information with the dark module (31),
 * from version 2 the alignment patterns (an n x n grid of 5 x 5 less the
 * three corners that the finder patterns take; the 2 (n - 2) on row or
 * column 6 share 5 modules each with a timing pattern), and from
 * version 7 the two version information blocks (18 each).
 */
static constexpr int
data_modules(int version)
{
    const int side = side_of(version);
    int modules = side * side - 3 * 64 - 2 * (side - 16) - 31;
    if (version >= 2) {
        const int n = version / 7 + 2;
        modules -= 25 * (n * n - 3) - 5 * 2 * (n - 2);
    }
    if (version >= 7) {
        modules -= 36;
    }
    return modules;
}

static constexpr int
blocks_of(const BlockRow &row)
{
    return row.short_blocks + row.long_blocks;
}

static constexpr int
data_of(const BlockRow &row)
{
    return blocks_of(row) * row.short_data + row.long_blocks;
}

/*
 * Whether the table holds together: every row's blocks, data and check
 * codewords together, fill exactly the codewords of its version's data
 * area; a row corrects half its check codewords (at most, and no more
 * than 3 codewords short of it, in versions 1 to 3); the data codewords
 * fall from level to level.
 */
static constexpr bool
table_holds()
{
    for (int version = 1; version <= QR_TOP_VERSION; version++) {
        for (int level = 0; level < LEVEL_COUNT; level++) {
            const BlockRow &row = block_table[version][level];
            if (row.short_blocks < 1 || row.long_blocks < 0
                    || data_of(row) + blocks_of(row) * row.check
                            != data_modules(version) / 8) {
                return false;
            }
            const int detect = row.check - 2 * row.corrects;
            if (detect < 0 || detect > (version <= 3 ? 3 : 0)) {
                return false;
            }
            if (level > 0 && data_of(row)
                    >= data_of(block_table[version][level - 1])) {
                return false;
            }
        }
    }
    return true;
}

static_assert(table_holds(), "the block table and the module count disagree");
static_assert(data_modules(1) == 208 && data_modules(2) == 359
        && data_modules(7) == 1568 && data_modules(40) == 29648,
        "the data area of versions 1, 2, 7 and 40");

/*
 * The most codewords and blocks of any row, which callers size their
 * arrays by.
 */
static constexpr bool
bounds_hold()
{
    int codewords = 0;
    int blocks = 0;
    for (int version = 1; version <= QR_TOP_VERSION; version++) {
        if (data_modules(version) / 8 > codewords) {
            codewords = data_modules(version) / 8;
        }
        for (int level = 0; level < LEVEL_COUNT; level++) {
            if (blocks_of(block_table[version][level]) > blocks) {
                blocks = blocks_of(block_table[version][level]);
            }
        }
    }
    return codewords == QR_MOST_CODEWORDS && blocks == QR_MOST_BLOCKS;
}

static_assert(bounds_hold(), "QR_MOST_CODEWORDS and QR_MOST_BLOCKS are the table's");

static int
in_range(int version, int level)
{
    return version >= 1 && version <= QR_TOP_VERSION && level >= 0
            && level < LEVEL_COUNT;
}

BlockRow
qr_block_row(int version, int level)
{
    return in_range(version, level) ? block_table[version][level]
            : block_table[0][0];
}

int
qr_block_count(int version, int level)
{
    return blocks_of(qr_block_row(version, level));
}

int
qr_block_data(int version, int level, int block)
{
    const BlockRow row = qr_block_row(version, level);
    if (block < 0 || block >= blocks_of(row)) {
        return 0;
    }
    return row.short_data + (block >= row.short_blocks);
}

int
qr_side(int version)
{
    return version >= 1 && version <= QR_TOP_VERSION ? side_of(version) : 0;
}

int
qr_total_codewords(int version)
{
    return version >= 1 && version <= QR_TOP_VERSION
            ? data_modules(version) / 8 : 0;
}

int
qr_remainder_bits(int version)
{
    return version >= 1 && version <= QR_TOP_VERSION
            ? data_modules(version) % 8 : 0;
}

int
qr_data_codewords(int version, int level)
{
    return data_of(qr_block_row(version, level));
}

int
micro_highest_level(int version)
{
    static const int highest[MICRO_TOP_VERSION + 1] = {
        -1, QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_M, QR_ECLEVEL_Q
    };
    return version >= 1 && version <= MICRO_TOP_VERSION ? highest[version] : -1;
}

/*
 * The most digits and bytes that bits of a message hold after the mode
 * indicator and the character count of the widths given: 10 bits for 3
 * digits, 7 for the last 2 and 4 for the last 1; 8 bits a byte.
 */
static constexpr long long
digits_in(int bits, int mode_bits, int count_bits)
{
    const int left = bits - mode_bits - count_bits;
    const int rest = left % 10;
    return 3 * (left / 10) + (rest >= 7 ? 2 : rest >= 4 ? 1 : 0);
}

static constexpr long long
bytes_in(int bits, int mode_bits, int count_bits)
{
    return (bits - mode_bits - count_bits) / 8;
}

static constexpr int
byte_count_bits(int version)
{
    return version < 10 ? 8 : 16;
}

int
qr_byte_count_bits(int version)
{
    return byte_count_bits(version);
}

/*
 * The count of digits takes 14 bits from version 27 up. M4 has a 3-bit
 * mode, a 6-bit count of digits and a 5-bit count of bytes, and holds 128
 * data bits at level L.
 */
enum {
    TOP_DIGIT_COUNT_BITS = 14,
    M4_MODE_BITS = 3, M4_DIGIT_COUNT_BITS = 6, M4_BYTE_COUNT_BITS = 5,
    M4_L_DATA_BITS = 128
};

static constexpr long long
top_capacity(int level, int data)
{
    const int bits = data_of(block_table[QR_TOP_VERSION][level]) * 8;
    return data ? bytes_in(bits, QR_MODE_BITS, byte_count_bits(QR_TOP_VERSION))
            : digits_in(bits, QR_MODE_BITS, TOP_DIGIT_COUNT_BITS);
}

static_assert(top_capacity(0, 0) == 7089 && top_capacity(3, 0) == 3057
        && top_capacity(0, 1) == 2953 && top_capacity(3, 1) == 1273,
        "version 40 holds 7089 digits or 2953 bytes at L, 3057 or 1273 at H");
static_assert(digits_in(M4_L_DATA_BITS, M4_MODE_BITS, M4_DIGIT_COUNT_BITS) == 35
        && bytes_in(M4_L_DATA_BITS, M4_MODE_BITS, M4_BYTE_COUNT_BITS) == 15,
        "M4 holds 35 digits or 15 bytes at level L");

long long
max_input_bytes(const EncoderSettings *s, int data)
{
    if (s->micro) {
        return data ? bytes_in(M4_L_DATA_BITS, M4_MODE_BITS, M4_BYTE_COUNT_BITS)
                : digits_in(M4_L_DATA_BITS, M4_MODE_BITS, M4_DIGIT_COUNT_BITS);
    }
    const int level = s->level >= 0 && s->level < LEVEL_COUNT ? s->level : 0;
    const long long capacity = top_capacity(level, data);
    return s->structured ? MAX_SERIES * capacity : capacity;
}
