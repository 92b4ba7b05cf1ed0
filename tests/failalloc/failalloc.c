/*
 * failalloc.c --
 *
 *	A test-only shim, preloaded into a child tclsh with LD_PRELOAD, that
 *	makes chosen allocations fail. It wraps malloc, calloc, realloc,
 *	strdup and fopen (which allocates its FILE), and looks only at calls
 *	made directly from the package (libvornel), libqrencode or libpng;
 *	zlib allocates through libpng's callbacks, so its blocks count as
 *	libpng's. Tcl's own allocations, and the C library's inner ones, are
 *	never touched: Tcl panics when its allocator fails, which is not what
 *	is being tested.
 *
 *	The shim is armed through the environment, which a Tcl script
 *	changes with ::env:
 *
 *	    FAILALLOC_ARM=id:k	  count the calls of the libraries above and
 *				  fail the k-th (k = 0: fail none)
 *	    FAILALLOC_ARM=id:k+	  fail the k-th and every later one
 *	    FAILALLOC_ARM unset	  pass everything through
 *
 *	A new id starts a new window: the count starts again at 0. After
 *	every counted call the shim rewrites one line at the start of the
 *	file named by FAILALLOC_REPORT:
 *
 *	    id:k count failures first-failed-call
 *
 *	where first-failed-call is library/function ("qrencode/calloc") or
 *	"-" when nothing has failed in the window yet. A window that made no
 *	counted call leaves the line of an earlier window in place.
 *
 *	These five are all the allocating calls that the package,
 *	libqrencode and libpng import (nm -D); posix_memalign and the like
 *	are not used by them.
 *
 *	The real functions are found with dlsym(RTLD_NEXT), so the shim
 *	works in front of glibc, of valgrind's allocator (run valgrind with
 *	--soname-synonyms=somalloc=nouserintercepts, or it replaces these
 *	wrappers as well) and of the AddressSanitizer runtime (preload this
 *	library first and set ASAN_OPTIONS=verify_asan_link_order=0).
 */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "report.h"

#define EXPORT __attribute__((visibility("default")))
#define NOINLINE __attribute__((noinline))

static void *(*next_malloc)(size_t);
static void *(*next_calloc)(size_t, size_t);
static void *(*next_realloc)(void *, size_t);
static void (*next_free)(void *);
static FILE *(*next_fopen)(const char *, const char *);

/*
 * dlsym may allocate before the real functions are known; those few
 * blocks come from here and are never freed.
 */
static _Alignas(max_align_t) char bootstrap[8192];
static size_t bootstrap_used;
static int resolving;

static void *
bootstrap_alloc(size_t size)
{
    size = (size + 15) & ~(size_t) 15;
    if (bootstrap_used + size > sizeof bootstrap) {
        return NULL;
    }
    void *block = bootstrap + bootstrap_used;
    bootstrap_used += size;
    return block;
}

static int
in_bootstrap(const void *block)
{
    return (const char *) block >= bootstrap
            && (const char *) block < bootstrap + sizeof bootstrap;
}

static void
resolve(void)
{
    if (next_free != NULL || resolving) {
        return;
    }
    resolving = 1;
    next_malloc = (void *(*)(size_t)) dlsym(RTLD_NEXT, "malloc");
    next_calloc = (void *(*)(size_t, size_t)) dlsym(RTLD_NEXT, "calloc");
    next_realloc = (void *(*)(void *, size_t)) dlsym(RTLD_NEXT, "realloc");
    next_fopen = (FILE *(*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    next_free = (void (*)(void *)) dlsym(RTLD_NEXT, "free");
    resolving = 0;
}

/*
 * The executable segments of the watched libraries, found again at the
 * start of every window (the package is loaded long after this library).
 */
/* The package is libvornel0.1.so for Tcl 8.6, libtcl9vornel0.1.so for 9.0. */
static const char *const watched[] = {"libvornel", "libtcl9vornel", "libqrencode", "libpng"};
static const char *const watched_label[] = {"vornel", "vornel", "qrencode", "png"};
#define WATCHED_COUNT 4

struct range {
    uintptr_t low, high;
    int library;
};
static struct range ranges[64];
static int range_count;

static int
collect_range(struct dl_phdr_info *info, size_t size, void *data)
{
    (void) size;
    (void) data;
    const char *name = info->dlpi_name;
    if (name == NULL || *name == '\0') {
        return 0;
    }
    const char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    for (int lib = 0; lib < WATCHED_COUNT; lib++) {
        if (strncmp(base, watched[lib], strlen(watched[lib])) != 0) {
            continue;
        }
        for (int i = 0; i < info->dlpi_phnum; i++) {
            const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
            if (ph->p_type == PT_LOAD && (ph->p_flags & PF_X)
                    && range_count < (int) (sizeof ranges / sizeof ranges[0])) {
                ranges[range_count].low = info->dlpi_addr + ph->p_vaddr;
                ranges[range_count].high = ranges[range_count].low + ph->p_memsz;
                ranges[range_count].library = lib;
                range_count++;
            }
        }
    }
    return 0;
}

/* The watched library that holds address, or -1. */
static int
library_of(const void *address)
{
    uintptr_t at = (uintptr_t) address;
    for (int i = 0; i < range_count; i++) {
        if (at >= ranges[i].low && at < ranges[i].high) {
            return ranges[i].library;
        }
    }
    return -1;
}

/*
 * The window.
 */
static char token[64];
static unsigned long k_fail;        /* 0: fail nothing */
static int persistent;              /* fail from k_fail on */
static unsigned long counted;
static unsigned long failures;
static char first_failed[48];
static int report_fd = -1;

/* Returns 1 when armed, starting a new window for a new token. */
static int
armed(void)
{
    const char *arm = getenv("FAILALLOC_ARM");
    if (arm == NULL || *arm == '\0') {
        return 0;
    }
    if (strncmp(arm, token, sizeof token - 1) == 0
            && strlen(arm) < sizeof token) {
        return 1;
    }
    strncpy(token, arm, sizeof token - 1);
    token[sizeof token - 1] = '\0';
    const char *k = strrchr(token, ':');
    k = k ? k + 1 : token;
    k_fail = strtoul(k, NULL, 10);
    persistent = strchr(k, '+') != NULL;
    counted = 0;
    failures = 0;
    strcpy(first_failed, "-");
    range_count = 0;
    dl_iterate_phdr(collect_range, NULL);
    return 1;
}

static void
report(void)
{
    char line[160];
    char *at = line;
    size_t n = strlen(token);
    memcpy(at, token, n);
    at += n;
    *at++ = ' ';
    at = put_number(at, counted);
    *at++ = ' ';
    at = put_number(at, failures);
    *at++ = ' ';
    n = strlen(first_failed);
    memcpy(at, first_failed, n);
    at += n;
    put_report(&report_fd, "FAILALLOC_REPORT", line, at, sizeof line);
}

/*
 * Decides one call made from caller: returns 1 when it is to fail.
 */
static int
should_fail(const void *caller, const char *function)
{
    if (resolving || !armed()) {
        return 0;
    }
    int lib = library_of(caller);
    if (lib < 0) {
        return 0;
    }
    counted++;
    int fail = k_fail != 0
            && (counted == k_fail || (persistent && counted > k_fail));
    if (fail) {
        if (failures++ == 0) {
            snprintf(first_failed, sizeof first_failed, "%s/%s",
                    watched_label[lib], function);
        }
    }
    report();
    return fail;
}

EXPORT NOINLINE void *
malloc(size_t size)
{
    void *caller = __builtin_return_address(0);
    resolve();
    if (next_malloc == NULL) {
        return bootstrap_alloc(size);
    }
    if (should_fail(caller, "malloc")) {
        errno = ENOMEM;
        return NULL;
    }
    return next_malloc(size);
}

EXPORT NOINLINE void *
calloc(size_t count, size_t size)
{
    void *caller = __builtin_return_address(0);
    resolve();
    if (next_calloc == NULL) {
        if (size != 0 && count > SIZE_MAX / size) {
            return NULL;
        }
        return bootstrap_alloc(count * size);   /* static: zeroed */
    }
    if (should_fail(caller, "calloc")) {
        errno = ENOMEM;
        return NULL;
    }
    return next_calloc(count, size);
}

EXPORT NOINLINE void *
realloc(void *block, size_t size)
{
    void *caller = __builtin_return_address(0);
    resolve();
    if (in_bootstrap(block) || next_realloc == NULL) {
        void *moved = next_malloc ? next_malloc(size) : bootstrap_alloc(size);
        if (moved != NULL && block != NULL) {
            size_t room = (size_t) (bootstrap + sizeof bootstrap - (char *) block);
            memcpy(moved, block, size < room ? size : room);
        }
        return moved;
    }
    if (should_fail(caller, "realloc")) {
        errno = ENOMEM;
        return NULL;
    }
    return next_realloc(block, size);
}

EXPORT NOINLINE void
free(void *block)
{
    if (block == NULL || in_bootstrap(block)) {
        return;
    }
    resolve();
    if (next_free != NULL) {
        next_free(block);
    }
}

EXPORT NOINLINE char *
strdup(const char *text)
{
    void *caller = __builtin_return_address(0);
    resolve();
    if (should_fail(caller, "strdup")) {
        errno = ENOMEM;
        return NULL;
    }
    size_t size = strlen(text) + 1;
    char *copy = next_malloc ? next_malloc(size) : bootstrap_alloc(size);
    if (copy != NULL) {
        memcpy(copy, text, size);
    }
    return copy;
}

EXPORT NOINLINE FILE *
fopen(const char *path, const char *mode)
{
    void *caller = __builtin_return_address(0);
    resolve();
    if (should_fail(caller, "fopen")) {
        errno = ENOMEM;
        return NULL;
    }
    return next_fopen(path, mode);
}
