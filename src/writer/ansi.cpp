/*
 * ansi.cpp --
 *
 *	The ANSI colour text writer: every module two spaces whose
 *	background colour is set with escape sequences, white for light
 *	modules and the margin, black for dark ones; 8-colour codes for
 *	filetype ansi, 256-colour codes for ansi256. A sequence is written
 *	only where the colour changes. Sets size to 1, as the terminal draws
 *	every module the same.
 */

#include <stdlib.h>
#include <string.h>

#include "../command/output.h"

static const char reset[] = "\033[0m\n";

/*
 * Appends count copies of the two-space cell to *cursor.
 */
static void
append_cells(char **cursor, int count)
{
    memset(*cursor, ' ', (size_t) count * 2);
    *cursor += (size_t) count * 2;
}

static void
append(char **cursor, const char *text, size_t length)
{
    memcpy(*cursor, text, length);
    *cursor += length;
}

/*
 * Writes count margin lines: all light, cells cells wide.
 */
static void
write_margin(FILE *out, char *buffer, const char *light, size_t light_length,
        int cells, int count)
{
    char *cursor = buffer;
    append(&cursor, light, light_length);
    append_cells(&cursor, cells);
    append(&cursor, reset, sizeof reset - 1);
    for (int i = 0; i < count; i++) {
        fwrite(buffer, 1, (size_t) (cursor - buffer), out);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * emit_ansi --
 *
 *	Writes symbol as ANSI colour text to filename ("-": standard output).
 *
 * Results:
 *	0 on success, 1 on failure (message on standard error).
 *
 * Side effects:
 *	Sets the size setting to 1, whatever the outcome.
 *
 *----------------------------------------------------------------------
 */

int
emit_ansi(const Symbol *symbol, const char *filename)
{
    const char *light, *dark;
    if (encoder_settings.filetype == filetype::ansi256) {
        light = "\033[48;5;231m";
        dark = "\033[48;5;16m";
    } else {
        light = "\033[47m";
        dark = "\033[40m";
    }
    const size_t light_length = strlen(light);
    const size_t dark_length = strlen(dark);
    encoder_settings.size = 1;

    FILE *out = open_output(filename);
    if (out == NULL) {
        return 1;
    }

    /*
     * The longest line, a row of alternating modules that begins dark,
     * costs light + 4 × quiet_zone + 2 × width + ⌈width / 2⌉ × (light +
     * dark) + 5 bytes; row width × light length × 2 holds it with its NUL
     * for every width and both sets of sequences.
     */
    const int qz = encoder_settings.quiet_zone;
    const int width = symbol->width;
    const size_t row_width = (size_t) (width + 2 * qz) * encoder_settings.size;
    char *buffer = (char *) malloc(row_width * light_length * 2);
    if (buffer == NULL) {
        fprintf(stderr, "Failed to allocate memory.\n");
        close_output(out, filename);
        return 1;
    }

    write_margin(out, buffer, light, light_length, (int) row_width, qz);
    const unsigned char *module = symbol->data;
    for (int y = 0; y < width; y++) {
        char *cursor = buffer;
        append(&cursor, light, light_length);
        append_cells(&cursor, qz);
        int in_dark = 0;
        for (int x = 0; x < width; x++, module++) {
            int is_dark = *module & 1;
            if (is_dark && !in_dark) {
                append(&cursor, dark, dark_length);
            } else if (!is_dark && in_dark) {
                append(&cursor, light, light_length);
            }
            in_dark = is_dark;
            append_cells(&cursor, 1);
        }
        if (in_dark) {
            append(&cursor, light, light_length);
        }
        append_cells(&cursor, qz);
        append(&cursor, reset, sizeof reset - 1);
        fwrite(buffer, 1, (size_t) (cursor - buffer), out);
    }

    write_margin(out, buffer, light, light_length, (int) row_width, qz);

    free(buffer);
    return close_output(out, filename);
}
