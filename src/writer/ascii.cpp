/*
 * ascii.cpp --
 *
 *	The ASCII text writer: every module two characters wide and one line
 *	high, dark modules "##" and light modules and the margin spaces; the
 *	inverted variant swaps the two, drawing the light modules. Sets size
 *	to 1, as the text draws every module the same.
 */

#include <stdlib.h>
#include <string.h>

#include "../command/output.h"

/*
 *----------------------------------------------------------------------
 *
 * emit_ascii --
 *
 *	Writes symbol as ASCII text to filename ("-": standard output),
 *	inverted when inverted is 1.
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
emit_ascii(const Symbol *symbol, const char *filename, int inverted)
{
    const char dark = inverted ? ' ' : '#';
    const char light = inverted ? '#' : ' ';
    encoder_settings.size = 1;

    FILE *out = open_output(filename);
    if (out == NULL) {
        return 1;
    }

    const int qz = encoder_settings.quiet_zone;
    const int width = symbol->width;
    const size_t line_width = (size_t) (width + 2 * qz) * 2;
    char *line = (char *) malloc(line_width + 2);
    if (line == NULL) {
        fprintf(stderr, "Failed to allocate memory.\n");
        close_output(out, filename);
        return 1;
    }
    line[line_width] = '\n';
    line[line_width + 1] = '\0';

    memset(line, light, line_width);
    for (int i = 0; i < qz; i++) {
        fwrite(line, 1, line_width + 1, out);
    }
    const unsigned char *module = symbol->data;
    for (int y = 0; y < width; y++) {
        char *cell = line + qz * 2;
        for (int x = 0; x < width; x++, module++, cell += 2) {
            cell[0] = cell[1] = (*module & 1) ? dark : light;
        }
        fwrite(line, 1, line_width + 1, out);
    }
    memset(line, light, line_width);
    for (int i = 0; i < qz; i++) {
        fwrite(line, 1, line_width + 1, out);
    }

    free(line);
    return close_output(out, filename);
}
