/*
 * failplace.c --
 *
 *	A test-only shim, preloaded into a child tclsh with LD_PRELOAD, that
 *	makes chosen calls of the step that puts a batch item's files in
 *	place fail: rename, link, and the exchange of two names, which the
 *	package makes through syscall(SYS_renameat2, ...) (every other
 *	system call number passes straight through). Only calls made
 *	directly from the package (libvornel) are counted or failed.
 *
 *	The shim is armed through the environment, which a Tcl script
 *	changes with ::env:
 *
 *	    FAILPLACE="id rule ..."	count the calls of each kind from 0
 *					whenever id changes, and fail as
 *					the rules say
 *	    FAILPLACE unset		pass everything through
 *
 *	A rule is kind:k (fail the k-th call of that kind), kind:k+ (the
 *	k-th and every later one), either followed by /ERRNO, one of EIO
 *	(the default), ENOSYS, EINVAL, EPERM or EXDEV; kind is rename, link
 *	or exchange. exchange:1+/ENOSYS is a system without the exchange,
 *	link:1+/EPERM a file system without hard links. A failed call does
 *	nothing.
 *
 *	After every counted call the shim rewrites one line at the start of
 *	the file named by FAILPLACE_REPORT:
 *
 *	    id renames links exchanges failures
 *
 *	the calls of each kind counted in the window and how many failed.
 */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "report.h"

#define EXPORT __attribute__((visibility("default")))
#define NOINLINE __attribute__((noinline))

enum { K_RENAME, K_LINK, K_EXCHANGE, KINDS };
static const char *const kind_name[KINDS] = {"rename", "link", "exchange"};

static const struct {
    const char *name;
    int value;
} errno_names[] = {
    {"EIO", EIO}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL},
    {"EPERM", EPERM}, {"EXDEV", EXDEV},
};

/*
 * The window: the armed value it was read from, and per kind the call to
 * fail (0: none), whether every later one fails too, and the errno.
 * The batch places an item on one worker thread, but the counts are
 * atomic all the same.
 */
static char armed_value[256];
static unsigned long fail_at[KINDS];
static int fail_on[KINDS];
static int fail_errno[KINDS];
static atomic_ulong counted[KINDS];
static atomic_ulong failures;
static int report_fd = -1;
static atomic_flag window_lock = ATOMIC_FLAG_INIT;

static void
parse_rule(const char *rule, size_t len)
{
    for (int kind = 0; kind < KINDS; kind++) {
        size_t n = strlen(kind_name[kind]);
        if (len <= n || strncmp(rule, kind_name[kind], n) != 0
                || rule[n] != ':') {
            continue;
        }
        char *end;
        fail_at[kind] = strtoul(rule + n + 1, &end, 10);
        fail_on[kind] = *end == '+';
        if (*end == '+') {
            end++;
        }
        fail_errno[kind] = EIO;
        if (*end == '/') {
            for (size_t e = 0; e < sizeof errno_names / sizeof errno_names[0]; e++) {
                size_t m = strlen(errno_names[e].name);
                if ((size_t) (rule + len - (end + 1)) == m
                        && strncmp(end + 1, errno_names[e].name, m) == 0) {
                    fail_errno[kind] = errno_names[e].value;
                }
            }
        }
    }
}

/* Returns 1 when armed, starting a new window for a new value. */
static int
armed(void)
{
    const char *arm = getenv("FAILPLACE");
    if (arm == NULL || *arm == '\0') {
        return 0;
    }
    while (atomic_flag_test_and_set(&window_lock)) {
    }
    if (strncmp(arm, armed_value, sizeof armed_value) != 0) {
        strncpy(armed_value, arm, sizeof armed_value - 1);
        armed_value[sizeof armed_value - 1] = '\0';
        for (int kind = 0; kind < KINDS; kind++) {
            fail_at[kind] = 0;
            fail_on[kind] = 0;
            atomic_store(&counted[kind], 0);
        }
        atomic_store(&failures, 0);
        /* The words after the id. */
        const char *at = strchr(armed_value, ' ');
        while (at != NULL) {
            while (*at == ' ') {
                at++;
            }
            const char *end = strchr(at, ' ');
            size_t len = end ? (size_t) (end - at) : strlen(at);
            parse_rule(at, len);
            at = end;
        }
    }
    atomic_flag_clear(&window_lock);
    return 1;
}

/* 1 when caller lies in the package itself. */
static int
from_package(const void *caller)
{
    Dl_info info;
    if (dladdr(caller, &info) == 0 || info.dli_fname == NULL) {
        return 0;
    }
    const char *base = strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    /* libvornel0.1.so for Tcl 8.6, libtcl9vornel0.1.so for 9.0; not
     * this shim (libvornel_...). */
    if (strncmp(base, "libtcl9", 7) == 0) {
        base += 7;
    } else if (strncmp(base, "lib", 3) == 0) {
        base += 3;
    }
    return strncmp(base, "vornel", 6) == 0 && base[6] != '_';
}

static void
report(void)
{
    char line[320];
    char *at = line;
    const char *end = strchr(armed_value, ' ');
    size_t n = end ? (size_t) (end - armed_value) : strlen(armed_value);
    memcpy(at, armed_value, n);
    at += n;
    for (int kind = 0; kind < KINDS; kind++) {
        *at++ = ' ';
        at = put_number(at, atomic_load(&counted[kind]));
    }
    *at++ = ' ';
    at = put_number(at, atomic_load(&failures));
    put_report(&report_fd, "FAILPLACE_REPORT", line, at, sizeof line);
}

/*
 * Decides one call of kind made from caller: 0 to make it, else the
 * errno it fails with.
 */
static int
should_fail(const void *caller, int kind)
{
    int saved = errno;
    if (!armed() || !from_package(caller)) {
        errno = saved;
        return 0;
    }
    unsigned long k = atomic_fetch_add(&counted[kind], 1) + 1;
    int fail = fail_at[kind] != 0
            && (k == fail_at[kind] || (fail_on[kind] && k > fail_at[kind]));
    if (fail) {
        atomic_fetch_add(&failures, 1);
    }
    report();
    errno = saved;
    return fail ? fail_errno[kind] : 0;
}

/*
 * rename and link: the call of kind to the next function of that name,
 * or its failure.
 */
static int
two_names(int kind, const char *symbol, const void *caller, const char *a,
        const char *b)
{
    static int (*next[KINDS])(const char *, const char *);
    int err = should_fail(caller, kind);
    if (err != 0) {
        errno = err;
        return -1;
    }
    if (next[kind] == NULL) {
        next[kind] = (int (*)(const char *, const char *)) dlsym(RTLD_NEXT, symbol);
    }
    return next[kind](a, b);
}

EXPORT NOINLINE int
rename(const char *from, const char *to)
{
    return two_names(K_RENAME, "rename", __builtin_return_address(0), from, to);
}

EXPORT NOINLINE int
link(const char *existing, const char *name)
{
    return two_names(K_LINK, "link", __builtin_return_address(0), existing, name);
}

/*
 * The C library's syscall takes up to six word-sized arguments; all six
 * are passed on whatever the number, as the C library's own wrapper
 * reads them.
 */
EXPORT NOINLINE long
syscall(long number, ...)
{
    static long (*next)(long, ...);
    void *caller = __builtin_return_address(0);
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; i++) {
        a[i] = va_arg(ap, long);
    }
    va_end(ap);
#ifdef SYS_renameat2
    if (number == SYS_renameat2) {
        int err = should_fail(caller, K_EXCHANGE);
        if (err != 0) {
            errno = err;
            return -1;
        }
    }
#endif
    (void) caller;
    if (next == NULL) {
        next = (long (*)(long, ...)) dlsym(RTLD_NEXT, "syscall");
    }
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
