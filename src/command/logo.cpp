/*
 * logo.cpp --
 *
 *	The logo of a branded symbol (see style.h): its PNG bytes decoded
 *	with libpng, and the image scaled to the box it is drawn in.
 */

#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "style.h"

Fault
decode_logo(const unsigned char *png, size_t length, Logo *logo,
        char *reason, size_t room)
{
    memset(logo, 0, sizeof *logo);
    logo->png = png;
    logo->png_length = length;
    snprintf(reason, room, "not decoded yet");
    return fault_with<Failure::logo_bad>((const char *) reason);
}

void
release_logo(Logo *logo)
{
    free(logo->rgba);
    logo->rgba = NULL;
}

void
scale_logo(const Logo *, int, int, unsigned char *, int *width, int *height)
{
    *width = 0;
    *height = 0;
}
