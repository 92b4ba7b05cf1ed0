/*
 * logo.cpp --
 *
 *	libFuzzer target for the logo decoder and its scaling: the input's
 *	first byte picks the box, the rest are the PNG bytes a script hands
 *	to -logo. The contract checked:
 *
 *	- decode_logo succeeds with 1 to LOGO_SIDE_MAX pixels a side and the
 *	  pixels allocated, or fails with logo_bad (its reason a NUL-ended
 *	  text within the room given) or logo_large (a side over the
 *	  limit), and nothing else; release_logo frees it either way;
 *	- scale_logo fills at most the box, at least 1 x 1, keeps one side
 *	  of the box whole, and leaves no colour under a pixel of alpha 0.
 *
 *	Any violation prints the case and aborts. The sanitizers catch what
 *	libpng's callbacks or the scaling read or write out of bounds.
 */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "style.h"

static void
broken(const char *what)
{
    fprintf(stderr, "contract broken: %s\n", what);
    abort();
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const int box_width = 1 + (data[0] & 0x3f);
    const int box_height = 1 + ((data[0] >> 2) & 0x3f);
    char reason[64];
    memset(reason, 'x', sizeof reason);
    Logo logo;
    Fault fault = decode_logo(data + 1, size - 1, &logo, reason, sizeof reason);
    if (failed(fault)) {
        if (fault.kind == Failure::logo_bad) {
            if (memchr(reason, '\0', sizeof reason) == NULL) {
                broken("the reason is not NUL-ended within its room");
            }
        } else if (fault.kind != Failure::logo_large) {
            broken("a refusal of another kind");
        }
        release_logo(&logo);
        return 0;
    }
    if (logo.width < 1 || logo.height < 1 || logo.width > LOGO_SIDE_MAX
            || logo.height > LOGO_SIDE_MAX || logo.rgba == NULL) {
        broken("a decoded logo outside 1 to LOGO_SIDE_MAX or without pixels");
    }
    unsigned char *out = (unsigned char *) malloc((size_t) box_width
            * (size_t) box_height * 4);
    if (out == NULL) {
        release_logo(&logo);
        return 0;
    }
    int width = 0, height = 0;
    scale_logo(&logo, box_width, box_height, out, &width, &height);
    if (width < 1 || height < 1 || width > box_width || height > box_height
            || (width != box_width && height != box_height)) {
        broken("the scaled logo does not fit its box");
    }
    for (int i = 0; i < width * height; i++) {
        const unsigned char *p = out + 4 * i;
        if (p[3] == 0 && (p[0] | p[1] | p[2]) != 0) {
            broken("colour under a transparent pixel");
        }
    }
    free(out);
    release_logo(&logo);
    release_logo(&logo);
    return 0;
}
