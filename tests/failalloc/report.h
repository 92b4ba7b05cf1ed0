/*
 * report.h --
 *
 *	The report line that the test shims (failalloc.c, failplace.c) keep
 *	at the start of a file that an environment variable names: numbers
 *	put without stdio (the shims run inside the calls they wrap), and
 *	the line padded to its full size, so that a shorter line overwrites
 *	a longer one whole. Included once by each shim.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static char *
put_number(char *at, unsigned long n)
{
    char digits[24];
    int len = 0;
    do {
        digits[len++] = (char) ('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (len > 0) {
        *at++ = digits[--len];
    }
    return at;
}

/*
 * Pads line (size bytes, filled up to at) with spaces, ends it with a
 * newline and writes it at the start of the file named by variable,
 * opened once into *fd. errno stays as it was.
 */
static void
put_report(int *fd, const char *variable, char *line, char *at, size_t size)
{
    int saved = errno;
    if (*fd < 0) {
        const char *path = getenv(variable);
        if (path != NULL && *path != '\0') {
            *fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        }
    }
    if (*fd >= 0) {
        while (at < line + size - 1) {
            *at++ = ' ';
        }
        *at = '\n';
        if (pwrite(*fd, line, size, 0) < 0) {
            /* Nothing to do: the test then sees no report. */
        }
    }
    errno = saved;
}
