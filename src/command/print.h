/*
 * print.h --
 *
 *	Writing bytes and numbers into a buffer, free of Tcl and of the
 *	locale: what the writers lay their documents out with, and what
 *	payload.cpp and values.cpp build payload texts and data URIs with.
 *	printf is not used for numbers that others read, since its decimal
 *	point follows LC_NUMERIC, which the program embedding Tcl may have
 *	set to a comma. Each function writes at p, which has room for what it
 *	writes, and returns the end.
 */

#ifndef VORNEL_PRINT_H
#define VORNEL_PRINT_H

#include <stddef.h>
#include <string.h>

/*
 * Copies length bytes of text to p; put_text copies a NUL-terminated
 * text (without its NUL).
 */
inline char *
put_bytes(char *p, const char *text, size_t length)
{
    memcpy(p, text, length);
    return p + length;
}

inline char *
put_text(char *p, const char *text)
{
    return put_bytes(p, text, strlen(text));
}

/*
 * Writes byte c percent-encoded, %XX with capital hex digits as URIs
 * have them (RFC 3986): payload texts and data URIs.
 */
inline char *
put_percent_byte(char *p, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    *p++ = '%';
    *p++ = hex[c >> 4];
    *p++ = hex[c & 15];
    return p;
}

/*
 * The decimal digits of a non-negative n.
 */
char *put_decimal(char *p, long long n);

/*
 * The non-negative value with the given number of decimals, as printf's
 * %.Nf writes it in the C locale. p has room for 64 bytes.
 */
char *put_fixed(char *p, double value, int decimals);

/*
 * The n bytes in base64 (RFC 4648, padded with "="), (n + 2) / 3 × 4
 * characters: data URIs and the logo an SVG document embeds.
 */
char *put_base64(char *p, const unsigned char *bytes, size_t n);

#endif /* VORNEL_PRINT_H */
