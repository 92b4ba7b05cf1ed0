/*
 * ansi.cpp --
 *
 *	The ANSI colour text writer: every module two spaces whose
 *	background colour is set with escape sequences, white for light
 *	modules and the margin, black for dark ones; 8-colour codes for
 *	filetype ansi, 256-colour codes for ansi256. A sequence is written
 *	only where the colour changes. The terminal draws every module the
 *	same, so the module size plays no part (the command layer sets it to
 *	1 for these types). The text is built in the target's buffer and
 *	written once.
 */

#include <string.h>

#include "../command/output.h"

static const char reset[] = "\033[0m\n";

/*
 * The background codes of light and dark modules: 8-colour codes, then
 * 256-colour codes (white 231, black 16), by variant.
 */
struct Code {
    const char *text;
    size_t length;
};
#define CODE(text) {text, sizeof(text) - 1}
static const Code light_codes[2] = {CODE("\033[47m"), CODE("\033[48;5;231m")};
static const Code dark_codes[2] = {CODE("\033[40m"), CODE("\033[48;5;16m")};

/*
 * Appends count copies of the two-space cell at p; returns the end.
 */
static char *
put_cells(char *p, int count)
{
    memset(p, ' ', (size_t) count * 2);
    return p + (size_t) count * 2;
}


/*
 *----------------------------------------------------------------------
 *
 * emit_ansi --
 *
 *	Writes symbol as ANSI colour text to out: 8-colour codes, or with
 *	variant 1 256-colour codes.
 *
 * Results:
 *	An empty Fault on success, else the failure.
 *
 *----------------------------------------------------------------------
 */

Fault
emit_ansi(const Symbol *symbol, const Geometry *g, const EncoderSettings *,
        int variant, Output *out)
{
    const char *light = light_codes[variant == 1].text;
    const size_t light_length = light_codes[variant == 1].length;
    const char *dark = dark_codes[variant == 1].text;
    const size_t dark_length = dark_codes[variant == 1].length;

    Fault fault = open_output(out);
    if (failed(fault)) {
        return fault;
    }

    /*
     * Every line is the light sequence, two spaces per cell and the
     * reset; every run of dark modules adds a dark and a light sequence.
     * That is the whole size, reserved at once. The sequences are copied
     * from slots of 16 bytes, whole, so one slot more is reserved for the
     * overshoot.
     */
    const int qz = g->quiet_zone;
    const int width = symbol->width;
    const int side = g->side;
    const size_t line_length = light_length + (size_t) side * 2
            + sizeof reset - 1;
    const DarkCount count = count_dark(symbol);
    char *p = output_room(out, line_length * (size_t) side
            + count.runs * (dark_length + light_length) + 16);
    if (p == NULL) {
        return output_out_of_memory(out);
    }
    /*
     * Every module copies the sequence of its colour and keeps it only
     * where the colour changes: no branch per module, which would be
     * mispredicted on about half of them.
     */
    char slots[2][16];
    memcpy(slots[0], light, light_length);
    memcpy(slots[1], dark, dark_length);
    const size_t change[2][2] = {       /* [in dark][is dark] */
        {0, dark_length}, {light_length, 0}
    };

    char *start = p;
    for (int y = -qz; y < width + qz; y++) {
        p = put_bytes(p, light, light_length);
        if (y < 0 || y >= width) {
            p = put_cells(p, side);
        } else {
            const unsigned char *module = symbol->data + (size_t) y * width;
            p = put_cells(p, qz);
            int in_dark = 0;
            for (int x = 0; x < width; x++) {
                int is_dark = module[x] & 1;
                memcpy(p, slots[is_dark], 16);
                p += change[in_dark][is_dark];
                in_dark = is_dark;
                p[0] = p[1] = ' ';
                p += 2;
            }
            if (in_dark) {
                p = put_bytes(p, light, light_length);
            }
            p = put_cells(p, qz);
        }
        p = put_bytes(p, reset, sizeof reset - 1);
    }
    out->length += (size_t) (p - start);
    return close_output(out);
}
