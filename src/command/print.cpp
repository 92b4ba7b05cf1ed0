/*
 * print.cpp --
 *
 *	The locale-free numbers of print.h.
 */

#include <stdio.h>

#include "print.h"

char *
put_decimal(char *p, long long n)
{
    /* The writers' numbers are mostly coordinates below 1000. */
    if (n < 10) {
        *p = (char) ('0' + n);
        return p + 1;
    }
    if (n < 100) {
        p[0] = (char) ('0' + n / 10);
        p[1] = (char) ('0' + n % 10);
        return p + 2;
    }
    if (n < 1000) {
        p[0] = (char) ('0' + n / 100);
        p[1] = (char) ('0' + n / 10 % 10);
        p[2] = (char) ('0' + n % 10);
        return p + 3;
    }
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char) ('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) {
        *p++ = digits[--count];
    }
    return p;
}

/*
 *----------------------------------------------------------------------
 *
 * put_fixed --
 *
 *	Formats value with decimals digits after a full stop, rounded as
 *	printf rounds. printf writes the decimal point of LC_NUMERIC, which
 *	another extension or the program embedding Tcl may have set to a
 *	comma; the digits around it are the same in every locale, so they
 *	are kept and the separator is replaced.
 *
 * Results:
 *	The end of what was written at p.
 *
 *----------------------------------------------------------------------
 */

char *
put_fixed(char *p, double value, int decimals)
{
    char text[64];
    int length = snprintf(text, sizeof text, "%.*f", decimals, value);
    if (length < 0 || length >= (int) sizeof text) {
        length = 0;
    }
    const char *c = text;
    const char *end = text + length;
    while (c < end && *c >= '0' && *c <= '9') {
        *p++ = *c++;
    }
    if (decimals > 0) {
        *p++ = '.';
        while (c < end && (*c < '0' || *c > '9')) {
            c++;
        }
        while (c < end) {
            *p++ = *c++;
        }
    }
    return p;
}

char *
put_base64(char *p, const unsigned char *bytes, size_t n)
{
    static const char digits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    /* The whole groups of three bytes without a test each; the last,
     * short group padded. */
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned long v = (unsigned long) bytes[i] << 16
                | (unsigned long) bytes[i + 1] << 8 | bytes[i + 2];
        *p++ = digits[v >> 18];
        *p++ = digits[(v >> 12) & 63];
        *p++ = digits[(v >> 6) & 63];
        *p++ = digits[v & 63];
    }
    if (i < n) {
        const unsigned long v = (unsigned long) bytes[i] << 16
                | (i + 1 < n ? (unsigned long) bytes[i + 1] << 8 : 0);
        *p++ = digits[v >> 18];
        *p++ = digits[(v >> 12) & 63];
        *p++ = i + 1 < n ? digits[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    return p;
}
