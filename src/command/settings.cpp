/*
 * settings.cpp --
 *
 *	The settings record with its initial values, the lock that guards it
 *	and the names of the file types.
 */

#include "settings.h"

EncoderSettings encoder_settings = {
    0,                          /* version: library's choice */
    0,                          /* level L */
    0,                          /* micro */
    0,                          /* mode_8bit */
    1,                          /* casesensitive */
    QR_MODE_8,                  /* string_mode */
    0,                          /* structured */
    filetype::png,
    3,                          /* size */
    4,                          /* quiet_zone */
    72,                         /* dpi */
    {0, 0, 0, 255},             /* foreground: opaque black */
    {255, 255, 255, 255},       /* background: opaque white */
};

Tcl_Mutex encode_lock = NULL;

/* NULL-terminated, as Tcl_GetIndexFromObj wants a table. */
const char *const filetype_names[FILETYPE_COUNT + 1] = {
    "png", "eps", "svg", "ansi", "ansi256", "ascii", "asciii", "utf8",
    "ansiutf8", "svgpath", NULL
};

int
resets_size(filetype type)
{
    return type == filetype::ansi || type == filetype::ansi256
            || type == filetype::ascii || type == filetype::asciii;
}
