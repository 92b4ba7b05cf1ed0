/*
 * utf8.cpp --
 *
 *	The UTF-8 block text writer: two module rows per line, one character
 *	per module column. Light modules and the margin are drawn in the
 *	terminal's foreground colour, dark modules are what is left blank,
 *	so the symbol reads on a dark terminal. With ansi set, every line is
 *	wrapped in codes for a black background and a bright white
 *	foreground. Leaves size as it is.
 */

#include "../command/output.h"

static const char full_block[] = "\xe2\x96\x88";   /* U+2588 */
static const char upper_half[] = "\xe2\x96\x80";   /* U+2580 */
static const char lower_half[] = "\xe2\x96\x84";   /* U+2584 */

static void
write_blocks(FILE *out, int count)
{
    for (int i = 0; i < count; i++) {
        fputs(full_block, out);
    }
}

/*
 * Writes count margin lines of cells full blocks.
 */
static void
write_margin(FILE *out, const char *prefix, const char *suffix, int cells,
        int count)
{
    for (int i = 0; i < count; i++) {
        fputs(prefix, out);
        write_blocks(out, cells);
        fprintf(out, "%s\n", suffix);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * emit_utf8 --
 *
 *	Writes symbol as UTF-8 block text to filename ("-": standard
 *	output), with ANSI colour codes when ansi is 1. The last line of an
 *	odd-width symbol covers one module row; its lower halves are light.
 *
 * Results:
 *	0 on success, 1 on failure (message on standard error).
 *
 *----------------------------------------------------------------------
 */

int
emit_utf8(const Symbol *symbol, const char *filename, int ansi)
{
    const char *prefix = ansi ? "\033[40;37;1m" : "";
    const char *suffix = ansi ? "\033[0m" : "";

    FILE *out = open_output(filename);
    if (out == NULL) {
        return 1;
    }

    const int qz = encoder_settings.quiet_zone;
    const int width = symbol->width;
    const int side = width + 2 * qz;

    write_margin(out, prefix, suffix, side, qz / 2);
    for (int y = 0; y < width; y += 2) {
        const unsigned char *upper_row = symbol->data + (size_t) y * width;
        const unsigned char *lower_row = upper_row + width;
        fputs(prefix, out);
        write_blocks(out, qz);
        for (int x = 0; x < width; x++) {
            int upper = upper_row[x] & 1;
            int lower = y + 1 < width ? lower_row[x] & 1 : 0;
            if (upper && lower) {
                fputc(' ', out);
            } else if (upper) {
                fputs(lower_half, out);
            } else if (lower) {
                fputs(upper_half, out);
            } else {
                fputs(full_block, out);
            }
        }
        write_blocks(out, qz);
        fprintf(out, "%s\n", suffix);
    }
    write_margin(out, prefix, suffix, side, qz / 2);
    return close_output(out, filename);
}
