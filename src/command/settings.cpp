/*
 * settings.cpp --
 *
 *	The settings record with its initial values, the lock that guards it,
 *	and the reading of colour texts that setters and options share.
 */

#include <string.h>

#include "settings.h"

/*
 * The initial values are the record's own (record.h); the record is
 * constant-initialised, so no code runs for it as the library loads.
 */
EncoderSettings encoder_settings;

Tcl_Mutex encode_lock = NULL;

/*
 *----------------------------------------------------------------------
 *
 * parse_colour --
 *
 *	Reads exactly 6 or 8 hexadecimal digits, either case, as red,
 *	green, blue and (for 8) alpha; 6 digits give an opaque colour.
 *	Nothing else is a colour: no white space, sign or 0x prefix, which
 *	scanf's %x would let through with values far above 255.
 *
 * Results:
 *	0 when accepted, -1 otherwise.
 *
 * Side effects:
 *	Stores the colour in *colour only when the text is accepted.
 *
 *----------------------------------------------------------------------
 */

static int
hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

int
parse_colour(const char *text, Colour *colour)
{
    size_t length = strlen(text);
    unsigned int channel[4] = {0, 0, 0, 255};

    if (length != 6 && length != 8) {
        return -1;
    }
    for (size_t i = 0; i < length; i += 2) {
        int high = hex_digit(text[i]);
        int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return -1;
        }
        channel[i / 2] = (unsigned int) (high * 16 + low);
    }
    colour->red = channel[0];
    colour->green = channel[1];
    colour->blue = channel[2];
    colour->alpha = channel[3];
    return 0;
}
