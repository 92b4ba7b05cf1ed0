/*
 * structure.h --
 *
 *	The structure of a symbol, free of Tcl: for every QR Code version
 *	and level its error correction blocks, and what derives from them
 *	and from the version's side (data and check codewords, remainder
 *	bits); the Micro QR Code versions and the levels they offer; the
 *	most bytes of text that a symbol of some settings can hold. One
 *	table, that of the blocks, holds what cannot be worked out; the
 *	rest is derived from it, and structure.cpp checks at compile time
 *	that the table and the module count agree.
 *
 *	Versions are numbered 1 to QR_TOP_VERSION (Micro QR Code: M1 to
 *	MICRO_TOP_VERSION), levels 0 to 3 for L, M, Q and H as everywhere
 *	in vornel. An accessor given a version or a level outside those
 *	ranges returns 0 (or an empty BlockRow) rather than reading past
 *	its table.
 */

#ifndef VORNEL_STRUCTURE_H
#define VORNEL_STRUCTURE_H

#include "record.h"

enum {
    QR_TOP_VERSION = 40,        /* QR Code versions 1 to 40 */
    MICRO_TOP_VERSION = 4,      /* Micro QR Code versions M1 to M4 */
    LEVEL_COUNT = 4,            /* L, M, Q, H */
    MAX_SERIES = 16,            /* symbols of a structured-append series */
    QR_MOST_CODEWORDS = 3706,   /* of any version: version 40's */
    QR_MOST_BLOCKS = 81         /* of any version and level: 40-H's */
};

/*
 * The error correction blocks of one version at one level. The message
 * is split into short_blocks blocks of short_data data codewords, then
 * long_blocks blocks (maybe none) of short_data + 1. Every block of the
 * row has the same number of check codewords, check, and repairs up to
 * corrects wrong codewords: half its check codewords, but in six rows
 * of versions 1 to 3, where some check codewords only detect a misread.
 */
struct BlockRow {
    short short_blocks;
    short short_data;
    short long_blocks;
    short check;
    short corrects;
};

/*
 * The block row of a version and level.
 */
BlockRow qr_block_row(int version, int level);

/*
 * The number of blocks of a version and level, and the data codewords
 * of block i (0 the first, in message order: the short blocks first).
 */
int qr_block_count(int version, int level);
int qr_block_data(int version, int level, int block);

/*
 * A QR Code symbol's side in modules (without the quiet zone), its
 * codewords (data and check), the bits of its data area that belong to
 * no codeword (0 to 7, after the last codeword), and its data codewords
 * at a level: what its message holds, headers included.
 */
int qr_side(int version);
int qr_total_codewords(int version);
int qr_remainder_bits(int version);
int qr_data_codewords(int version, int level);

/*
 * The parts of a QR Code message beside its characters: the mode
 * indicator ahead of each segment, the structured-append header (mode,
 * position, count, parity) ahead of a symbol of a series, and the width
 * of an 8-bit segment's count of bytes (8 bits up to version 9, 16 from
 * version 10).
 */
enum { QR_MODE_BITS = 4, STRUCTURED_HEADER_BITS = 20 };
int qr_byte_count_bits(int version);

/*
 * The highest level that Micro QR Code version M1 to M4 offers: M1 only
 * detects errors (reported as L), M2 and M3 offer L and M, M4 L, M and
 * Q; none offers H. -1 for any other version.
 */
int micro_highest_level(int version);

/*
 *----------------------------------------------------------------------
 *
 * max_input_bytes --
 *
 *	The most bytes of text that any symbol of these settings holds: a
 *	text longer than this is refused before libqrencode sees it, whose
 *	cost grows faster than its input (megabytes of digits take
 *	gigabytes before they are refused). data is 1 for the 8-bit data
 *	calls, whose bound is the byte capacity; the string calls may put
 *	a text in the densest mode per byte, numeric (10 bits for 3
 *	digits; Kanji takes 13 bits for 2 bytes), so their bound is the
 *	numeric capacity. Both are those of version 40 at the level (a
 *	series: MAX_SERIES such symbols); for Micro QR Code those of M4 at level
 *	L, which bound every Micro symbol.
 *
 *----------------------------------------------------------------------
 */

long long max_input_bytes(const EncoderSettings *s, int data);

#endif /* VORNEL_STRUCTURE_H */
