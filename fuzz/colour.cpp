/*
 * colour.cpp --
 *
 *	libFuzzer target for parse_colour. The input, cut at its first NUL
 *	as a C string would be, is the colour text. The contract checked:
 *
 *	- the result is 0 or -1;
 *	- the text is accepted exactly when it is 6 or 8 characters long and
 *	  every character is a hexadecimal digit (0-9, a-f, A-F);
 *	- an accepted text sets red, green, blue (and alpha for 8 digits) to
 *	  the values of its digit pairs, and alpha to 255 for 6 digits;
 *	- a refused text leaves every channel as it was.
 *
 *	Any violation prints the case and aborts.
 */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "settings.h"

static int
digit_value(char c)
{
    static const char digits[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; i++) {
        if (c == digits[i] || c == upper[i]) {
            return i;
        }
    }
    return -1;
}

static void
fail(const std::string &text, const char *what, const Colour &before,
        const Colour &after, int result)
{
    fprintf(stderr, "parse_colour contract broken: %s\n  text (%zu bytes):",
            what, text.size());
    for (unsigned char c : text) {
        fprintf(stderr, " %02x", c);
    }
    fprintf(stderr, "\n  result %d\n  before %u %u %u %u\n  after  %u %u %u %u\n",
            result, before.red, before.green, before.blue, before.alpha,
            after.red, after.green, after.blue, after.alpha);
    abort();
}

static bool
same(const Colour &a, const Colour &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue
            && a.alpha == b.alpha;
}

static void
check(const std::string &text, const Colour &start)
{
    size_t length = strlen(text.c_str());
    bool valid = length == 6 || length == 8;
    unsigned int expect[4] = {0, 0, 0, 255};
    for (size_t i = 0; valid && i < length; i += 2) {
        int high = digit_value(text[i]);
        int low = digit_value(text[i + 1]);
        if (high < 0 || low < 0) {
            valid = false;
        } else {
            expect[i / 2] = (unsigned int) (high * 16 + low);
        }
    }

    Colour colour = start;
    int result = parse_colour(text.c_str(), &colour);
    if (result != 0 && result != -1) {
        fail(text, "result is neither 0 nor -1", start, colour, result);
    }
    if (valid) {
        if (result != 0) {
            fail(text, "valid colour refused", start, colour, result);
        }
        Colour want = {expect[0], expect[1], expect[2], expect[3]};
        if (!same(colour, want)) {
            fail(text, "channels differ from the digit values", start, colour,
                    result);
        }
    } else {
        if (result != -1) {
            fail(text, "invalid colour accepted", start, colour, result);
        }
        if (!same(colour, start)) {
            fail(text, "refused text changed the colour", start, colour,
                    result);
        }
    }
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *) data, size);

    /*
     * Two starting colours: one that no text can produce, so that any
     * write into a refused colour shows, and an ordinary one.
     */
    check(text, Colour{0xdeadbeefu, 0x12345678u, 0x9abcdef0u, 0x0badf00du});
    check(text, Colour{1, 2, 3, 4});
    return 0;
}
