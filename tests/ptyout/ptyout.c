/*
 * ptyout.c --
 *
 *	Runs a command whose standard output is a terminal that has gone
 *	away: the slave side of a pseudo-terminal whose master is closed, as
 *	after a closed ssh session or a killed terminal window. Every write
 *	there fails with EIO, yet the C library still sees a terminal and
 *	line-buffers the stream. The slave is opened with O_NOCTTY, so it
 *	never becomes the command's controlling terminal and closing the
 *	master sends no hangup. Standard input and standard error stay as
 *	they are.
 *
 *	Usage: vornel_ptyout command ?arg ...?
 *	Exits with the command's status (the command replaces this
 *	program), or 2 when the terminal cannot be set up as described.
 */

#define _XOPEN_SOURCE 600

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int
fail(const char *what)
{
    perror(what);
    return 2;
}

int
main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s command ?arg ...?\n", argv[0]);
        return 2;
    }

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        return fail("posix_openpt");
    }
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        return fail("grantpt");
    }
    const char *name = ptsname(master);
    if (name == NULL) {
        return fail("ptsname");
    }
    int slave = open(name, O_WRONLY | O_NOCTTY);
    if (slave < 0) {
        return fail(name);
    }
    close(master);

    /*
     * Make sure the terminal is gone: a write that succeeds would let
     * the command's output through, and the test would prove nothing.
     */
    if (write(slave, "x", 1) >= 0 || errno != EIO) {
        fprintf(stderr, "%s: a write after closing the master did not fail"
                " with EIO\n", argv[0]);
        return 2;
    }
    if (dup2(slave, STDOUT_FILENO) < 0) {
        return fail("dup2");
    }
    close(slave);

    execvp(argv[1], argv + 1);
    return fail(argv[1]);
}
