/*
 * output.cpp --
 *
 *	The output target that every writer writes to (a file, the C
 *	library's standard output, or memory), the files written whole that
 *	the pipeline's whole-item sink places (placement.h), and the helpers
 *	the writers share to walk the modules and start a drawing or a
 *	bitmap from the symbol's geometry.
 *
 *	A file's name comes in the system's form: its bytes on Linux, a
 *	UTF-16 string on Windows, whose file functions take the name in
 *	that form only (_wfopen and the like; fopen reads the name in the
 *	ANSI code page, which lacks most characters).
 */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <wchar.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
/* GetFinalPathNameByHandleW came with Vista. */
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#endif

#include <atomic>

#include "placement.h"

void
output_init_file(Output *out, const char *name, const char *native)
{
    memset(out, 0, sizeof *out);
    out->name = name;
    out->native = native;
    out->to_stdout = strcmp(name, "-") == 0;
}

void
output_init_memory(Output *out)
{
    memset(out, 0, sizeof *out);
    out->name = "";
    out->memory = 1;
}

#ifdef _WIN32
/*
 * The UTF-16 name that a native pointer holds on Windows.
 */
static const wchar_t *
wide(const char *native)
{
    return (const wchar_t *) (const void *) native;
}

/*
 * errno for what Windows refused: EISDIR for a folder that err (EACCES,
 * as Windows reports any use of a folder as a file) was about, so that the
 * message names the reason as on Linux; else err.
 */
static int
folder_errno(const char *native, int err)
{
    DWORD attributes = GetFileAttributesW(wide(native));
    if (err == EACCES && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return EISDIR;
    }
    return err;
}

/*
 * errno for the Windows error of a failed file call.
 */
static int
errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EINVAL;
    }
}

/*
 * Puts standard output back into the mode it had before open_output made
 * it binary; errno is left as it was.
 */
static void
restore_stdout(Output *out)
{
    if (out->stdout_mode > 0) {
        int err = errno;
        _setmode(_fileno(stdout), out->stdout_mode);
        errno = err;
    }
    out->stdout_mode = 0;
}
#endif

/*
 * The failure to open or finish the target named name, with errno.
 */
static Fault
target_fault(Failure kind, const char *name)
{
    Fault fault = kind == Failure::create_file
            ? fault_with<Failure::create_file>(name)
            : fault_with<Failure::write_file>(name);
    fault.err = errno;
    return fault;
}

/*
 * Files written whole: what is at a name, the temporary names beside it,
 * and the step that puts an item's new files in place.
 */

/* Where place_one left the old state of a name, for undo_one. */
enum {
    HELD_NONE,                  /* nothing placed */
    HELD_FRESH,                 /* the new file took a name that was free */
    HELD_TEMPORARY,             /* exchanged: the temporary name holds the
                                 * old file */
    HELD_ASIDE                  /* the aside name holds the old file */
};

/* The numbers of the temporary names of this process. */
static std::atomic<unsigned long> name_counter(0);

#ifdef _WIN32
typedef wchar_t NameChar;

static size_t
name_length(const NameChar *name)
{
    return wcslen(name);
}

static int
ends_folder(NameChar c)
{
    return c == L'\\' || c == L'/' || c == L':';
}
#else
typedef char NameChar;

static size_t
name_length(const NameChar *name)
{
    return strlen(name);
}

static int
ends_folder(NameChar c)
{
    return c == '/';
}
#endif

/*
 * A copy of a name in the system's form; NULL when memory ran out.
 */
static char *
copy_name(const char *native)
{
    const NameChar *name = (const NameChar *) (const void *) native;
    size_t size = (name_length(name) + 1) * sizeof(NameChar);
    char *copy = (char *) malloc(size);
    if (copy != NULL) {
        memcpy(copy, native, size);
    }
    return copy;
}

/*
 * A new name in the folder of target: vornel-PID-N.tmp, unique in the
 * process by N and among processes by PID, and short, so that it fits
 * wherever target does. NULL when memory ran out.
 */
static char *
beside(const char *target)
{
#ifdef _WIN32
    long pid = (long) GetCurrentProcessId();
#else
    long pid = (long) getpid();
#endif
    char tail[64];
    snprintf(tail, sizeof tail, "vornel-%ld-%lu.tmp", pid,
            name_counter.fetch_add(1) + 1);
    const NameChar *name = (const NameChar *) (const void *) target;
    size_t folder = name_length(name);
    while (folder > 0 && !ends_folder(name[folder - 1])) {
        folder--;
    }
    size_t length = strlen(tail);
    NameChar *joined = (NameChar *) malloc((folder + length + 1)
            * sizeof(NameChar));
    if (joined != NULL) {
        memcpy(joined, name, folder * sizeof(NameChar));
        /* The tail is ASCII: each byte is its UTF-16 unit on Windows. */
        for (size_t i = 0; i <= length; i++) {
            joined[folder + i] = (NameChar) (unsigned char) tail[i];
        }
    }
    return (char *) joined;
}

/*
 * The system calls of the placing step, in both systems' forms: each
 * returns 0, or -1 with errno.
 */
#ifdef _WIN32
static int
move_name(const char *from, const char *to)
{
    /* rename refuses a name that exists there. */
    if (MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING)) {
        return 0;
    }
    errno = folder_errno(to, errno_of(GetLastError()));
    return -1;
}

static int
exchange_names(const char *, const char *)
{
    errno = ENOSYS;
    return -1;
}

static int
link_name(const char *existing, const char *name)
{
    if (CreateHardLinkW(wide(name), wide(existing), NULL)) {
        return 0;
    }
    errno = errno_of(GetLastError());
    return -1;
}

static void
remove_name(const char *name)
{
    _wunlink(wide(name));
}
#else
static int
move_name(const char *from, const char *to)
{
    return rename(from, to);
}

/*
 * Swaps two names in one step (Linux's renameat2 with RENAME_EXCHANGE);
 * ENOSYS or EINVAL where the system or the file system lacks it.
 */
static int
exchange_names(const char *a, const char *b)
{
#if defined(__linux__) && defined(SYS_renameat2)
    return (int) syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, 1 << 1);
#else
    (void) a;
    (void) b;
    errno = ENOSYS;
    return -1;
#endif
}

static int
link_name(const char *existing, const char *name)
{
    return link(existing, name);
}

static void
remove_name(const char *name)
{
    unlink(name);
}
#endif

/*
 * Fills in a name found to be a regular file, or to reach one: the copy
 * of its target and the temporary and aside names beside it.
 */
static Fault
name_beside(Placement *p)
{
    if (p->target == NULL || (p->temporary = beside(p->target)) == NULL
            || (p->kind == Place::replace
                    && (p->aside = beside(p->target)) == NULL)) {
        return fault_of(Failure::no_memory);
    }
    return fault_of(Failure::none);
}

/*
 * The end of finding the regular file a link reached: the names beside
 * it, or err, the reason its own name could not be found.
 */
static Fault
reached_file(Placement *p, const char *name, int err)
{
    if (p->target == NULL && err != ENOMEM) {
        errno = err;
        return target_fault(Failure::create_file, name);
    }
    return name_beside(p);
}

#ifdef _WIN32
/*
 * The name of the file a handle holds, as \\?\C:\... or \\?\UNC\...:
 * the file that a link at the name reached. NULL with errno set.
 */
static char *
path_of(HANDLE handle)
{
    DWORD size = GetFinalPathNameByHandleW(handle, NULL, 0, VOLUME_NAME_DOS);
    wchar_t *path = size == 0 ? NULL
            : (wchar_t *) malloc((size + 1) * sizeof(wchar_t));
    if (size == 0) {
        errno = errno_of(GetLastError());
        return NULL;
    }
    if (path == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    DWORD got = GetFinalPathNameByHandleW(handle, path, size + 1,
            VOLUME_NAME_DOS);
    if (got == 0 || got > size) {
        errno = got == 0 ? errno_of(GetLastError()) : ENAMETOOLONG;
        free(path);
        return NULL;
    }
    return (char *) path;
}

Fault
find_target(const char *name, const char *native, Placement *p)
{
    memset(p, 0, sizeof *p);
    p->name = name;
    p->fd = -1;
    if (native == NULL || (native[0] == 0 && native[1] == 0)) {
        errno = native == NULL ? EINVAL : ENOENT;
        return target_fault(Failure::create_file, name);
    }
    const wchar_t *w = wide(native);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD attributes = GetFileAttributesW(w);
    if (attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return target_fault(Failure::create_file, name);
    }
    /* Opening follows links, and tells a disk file from a device or pipe. */
    HANDLE handle = CreateFileW(w, GENERIC_WRITE, share, NULL, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, NULL);
    int link = attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                && !link) {
            p->kind = Place::fresh;
            p->target = copy_name(native);
            return name_beside(p);
        }
        if (error == ERROR_FILE_NOT_FOUND && link) {
            /* A dangling link: its target is made as encode makes it. */
            handle = CreateFileW(w, GENERIC_WRITE, share, NULL, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, NULL);
            error = GetLastError();
            p->created = handle != INVALID_HANDLE_VALUE
                    && error != ERROR_ALREADY_EXISTS;
        }
        if (handle == INVALID_HANDLE_VALUE) {
            errno = folder_errno(native, errno_of(error));
            return target_fault(Failure::create_file, name);
        }
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        /* A device (NUL, CON, COM1) or a pipe: written through. */
        p->kind = Place::through;
        p->handle = handle;
        return fault_of(Failure::none);
    }
    p->kind = Place::replace;
    p->target = link ? path_of(handle) : copy_name(native);
    int err = errno;
    CloseHandle(handle);
    return reached_file(p, name, err);
}

/*
 * Opens the new file of a placement, or the name it writes through.
 */
static FILE *
open_placed(Placement *p)
{
    int fd;
    if (p->kind == Place::through) {
        fd = _open_osfhandle((intptr_t) p->handle, _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            return NULL;
        }
        p->handle = NULL;       /* the descriptor owns it now */
    } else {
        /* With O_EXCL the open fails on any name that exists, a link's too. */
        fd = _wopen(wide(p->temporary), _O_WRONLY | _O_CREAT | _O_EXCL
                | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            return NULL;
        }
        p->made = 1;
    }
    FILE *stream = _fdopen(fd, "wb");
    if (stream == NULL) {
        int err = errno;
        _close(fd);
        errno = err;
    }
    return stream;
}
#else
/*
 * The name of the file that fd holds and that stat shows: through the
 * descriptor where the system tells it (/proc/self/fd), else the real
 * path of native; checked to be that file still. NULL with errno set.
 */
static char *
path_of(int fd, const char *native, const struct stat *reached)
{
    char *path = NULL;
#ifdef __linux__
    char link[64];
    char found[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, found, sizeof found);
    if (n > 0 && n < (ssize_t) sizeof found && found[0] == '/') {
        found[n] = '\0';
        path = strdup(found);
        if (path == NULL) {
            errno = ENOMEM;
            return NULL;
        }
    }
#endif
    if (path == NULL && (path = realpath(native, NULL)) == NULL) {
        return NULL;
    }
    struct stat named;
    if (stat(path, &named) != 0 || named.st_dev != reached->st_dev
            || named.st_ino != reached->st_ino) {
        /* The file moved while it was looked for. */
        free(path);
        errno = EAGAIN;
        return NULL;
    }
    return path;
}

/*
 *----------------------------------------------------------------------
 *
 * open_reached --
 *
 *	Opens a name that is neither a regular file nor a folder, as
 *	open() opens it: a link is followed with the kernel's own rules
 *	(those for links in shared folders included), a dangling one makes
 *	its target as encode does, and nothing blocks: a FIFO with no reader
 *	fails with ENXIO. A regular file reached is replaced where it is;
 *	anything else is written through the descriptor, in blocking mode
 *	again.
 *
 *----------------------------------------------------------------------
 */

static Fault
open_reached(const char *name, const char *native, int link, Placement *p)
{
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(native, flags);
    if (fd < 0 && errno == ENOENT && link) {
        fd = open(native, flags | O_CREAT, 0666);
        p->created = fd >= 0;
    }
    struct stat reached;
    if (fd < 0 || fstat(fd, &reached) != 0) {
        int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        errno = err;
        return target_fault(Failure::create_file, name);
    }
    if (!S_ISREG(reached.st_mode)) {
        int mode = fcntl(fd, F_GETFL);
        if (mode != -1) {
            fcntl(fd, F_SETFL, mode & ~O_NONBLOCK);
        }
        p->kind = Place::through;
        p->fd = fd;
        return fault_of(Failure::none);
    }
    p->kind = Place::replace;
    p->mode = (unsigned) (reached.st_mode & 07777);
    p->uid = (long) reached.st_uid;
    p->gid = (long) reached.st_gid;
    p->target = path_of(fd, native, &reached);
    int err = errno;
    close(fd);
    return reached_file(p, name, err);
}

Fault
find_target(const char *name, const char *native, Placement *p)
{
    memset(p, 0, sizeof *p);
    p->name = name;
    p->fd = -1;
    if (native == NULL || native[0] == '\0') {
        errno = native == NULL ? EINVAL : ENOENT;
        return target_fault(Failure::create_file, name);
    }
    struct stat at;
    if (lstat(native, &at) != 0) {
        if (errno != ENOENT) {
            return target_fault(Failure::create_file, name);
        }
        p->kind = Place::fresh;
    } else if (S_ISREG(at.st_mode)) {
        p->kind = Place::replace;
        p->mode = (unsigned) (at.st_mode & 07777);
        p->uid = (long) at.st_uid;
        p->gid = (long) at.st_gid;
    } else if (S_ISDIR(at.st_mode)) {
        errno = EISDIR;
        return target_fault(Failure::create_file, name);
    } else {
        return open_reached(name, native, S_ISLNK(at.st_mode), p);
    }
    p->target = copy_name(native);
    return name_beside(p);
}

/*
 * Gives the new file of a replacement the owner and group of the old one
 * where the process may (else it stays the process's, without a word),
 * then the old mode exactly: the open made it no wider, the umask may
 * have made it narrower, and a change of owner clears set-id bits.
 */
static void
take_owner(int fd, const Placement *p)
{
    struct stat made;
    if (fstat(fd, &made) == 0 && ((long) made.st_uid != p->uid
            || (long) made.st_gid != p->gid)) {
        int refused = fchown(fd, (uid_t) p->uid, (gid_t) p->gid);
        (void) refused;
    }
    if (fchmod(fd, (mode_t) p->mode) != 0) {
        /* The mode the open gave stays: the old one less the umask. */
    }
}

/*
 * Opens the new file of a placement, or the name it writes through.
 */
static FILE *
open_placed(Placement *p)
{
    int fd = p->fd;
    if (p->kind == Place::through) {
        p->fd = -1;             /* the stream owns it now */
    } else {
        /*
         * Made with its final mode: a new file as encode makes it (0666
         * less the umask, which the kernel applies), a replacement no
         * wider than the old file. O_EXCL and O_NOFOLLOW: nothing that
         * is at the temporary name is written through.
         */
        mode_t mode = p->kind == Place::replace ? (mode_t) (p->mode & 0777)
                : 0666;
        fd = open(p->temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW
                | O_CLOEXEC, mode);
        if (fd < 0) {
            return NULL;
        }
        p->made = 1;
        if (p->kind == Place::replace) {
            take_owner(fd, p);
        }
    }
    FILE *stream = fdopen(fd, "wb");
    if (stream == NULL) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return stream;
}
#endif

/*
 * Puts one new file in its place; see place_files. 0, or -1 with errno
 * and the name as it was.
 */
static int
place_one(Placement *p)
{
    if (p->kind == Place::through) {
        return 0;
    }
    if (p->kind == Place::fresh) {
        if (move_name(p->temporary, p->target) != 0) {
            return -1;
        }
        p->held = HELD_FRESH;
        return 0;
    }
    if (exchange_names(p->temporary, p->target) == 0) {
        p->held = HELD_TEMPORARY;
        return 0;
    }
    /*
     * Without an exchange the old file is linked aside, or moved aside
     * where the file system has no hard links. A name that another
     * writer has moved aside for the moment is taken as a free one.
     */
    int aside = 1;
    int moved = 0;
    if (link_name(p->target, p->aside) != 0) {
        if (errno == ENOENT) {
            aside = 0;
        } else if (move_name(p->target, p->aside) == 0) {
            moved = 1;
        } else if (errno == ENOENT) {
            aside = 0;
        } else {
            return -1;
        }
    }
    if (move_name(p->temporary, p->target) != 0) {
        int err = errno;
        if (moved) {
            move_name(p->aside, p->target);
        } else if (aside) {
            remove_name(p->aside);
        }
        errno = err;
        return -1;
    }
    p->held = aside ? HELD_ASIDE : HELD_FRESH;
    return 0;
}

/*
 * Puts a placed name back as it was before the item.
 */
static void
undo_one(Placement *p)
{
    switch (p->held) {
    case HELD_FRESH:
        remove_name(p->target);
        break;
    case HELD_TEMPORARY:
        if (exchange_names(p->temporary, p->target) != 0) {
            move_name(p->temporary, p->target);
        }
        break;
    case HELD_ASIDE:
        move_name(p->aside, p->target);
        p->made = 0;            /* the new file went with it */
        break;
    }
    p->held = HELD_NONE;
}

Fault
place_files(Placement p[], int count)
{
    for (int i = 0; i < count; i++) {
        if (place_one(&p[i]) != 0) {
            int err = errno;
            const char *name = p[i].name;
            while (i-- > 0) {
                undo_one(&p[i]);
            }
            errno = err;
            return target_fault(Failure::write_file, name);
        }
    }
    return fault_of(Failure::none);
}

void
drop_placement(Placement *p, int placed)
{
    if (placed) {
        /* What still holds an old file goes; the new files stay. */
        if (p->held == HELD_TEMPORARY) {
            remove_name(p->temporary);
        } else if (p->held == HELD_ASIDE) {
            remove_name(p->aside);
        }
    } else {
        if (p->made && p->held == HELD_NONE) {
            remove_name(p->temporary);
        }
        if (p->created) {
            remove_name(p->target);
        }
    }
#ifdef _WIN32
    if (p->handle != NULL) {
        CloseHandle((HANDLE) p->handle);
    }
#else
    if (p->fd >= 0) {
        close(p->fd);
    }
#endif
    free(p->target);
    free(p->temporary);
    free(p->aside);
    memset(p, 0, sizeof *p);
    p->fd = -1;
}

Fault
open_output(Output *out)
{
    if (out->memory) {
        return fault_of(Failure::none);
    }
    if (out->to_stdout) {
        /* Only this rendering's errors count when it is finished. */
        clearerr(stdout);
#ifdef _WIN32
        /* In text mode every LF of a PNG or a text would become CR LF. */
        fflush(stdout);
        out->stdout_mode = _setmode(_fileno(stdout), _O_BINARY);
#endif
        out->stream = stdout;
        return fault_of(Failure::none);
    }
    if (out->native == NULL) {
        /* A name with no form on this system (it held U+0000). */
        errno = EINVAL;
        return target_fault(Failure::create_file, out->name);
    }
    if (out->placement != NULL) {
        out->stream = open_placed(out->placement);
    } else {
#ifdef _WIN32
        out->stream = _wfopen(wide(out->native), L"wb");
        if (out->stream == NULL) {
            errno = folder_errno(out->native, errno);
        }
#else
        out->stream = fopen(out->native, "wb");
#endif
    }
    if (out->stream == NULL) {
        return target_fault(Failure::create_file, out->name);
    }
    return fault_of(Failure::none);
}

char *
output_room(Output *out, size_t n)
{
    if (out->capacity - out->length < n) {
        /* Doubling, but never past what a size can count. */
        size_t wanted = out->length + n;
        size_t capacity = out->capacity < 4096 ? 4096 : out->capacity;
        while (capacity < wanted && capacity <= SIZE_MAX / 2) {
            capacity *= 2;
        }
        if (capacity < wanted) {
            capacity = wanted;
        }
        char *data = wanted < n ? NULL
                : (char *) realloc(out->data, capacity);
        if (data == NULL) {
            out->out_of_memory = 1;
            return NULL;
        }
        out->data = data;
        out->capacity = capacity;
    }
    return out->data + out->length;
}

int
output_append(Output *out, const void *bytes, size_t n)
{
    char *room = output_room(out, n);
    if (room == NULL) {
        return 1;
    }
    memcpy(room, bytes, n);
    out->length += n;
    return 0;
}

/*
 * Writes what data holds to the stream and empties it. 0, or 1 when the
 * write came up short.
 */
static int
write_pending(Output *out)
{
    if (out->length == 0) {
        return 0;
    }
    size_t written = fwrite(out->data, 1, out->length, out->stream);
    int failed = written != out->length;
    out->length = 0;
    return failed;
}

int
output_stream(Output *out, const void *bytes, size_t n)
{
    if (out->memory) {
        return output_append(out, bytes, n);
    }
    if (write_pending(out) != 0) {
        return 1;
    }
    return fwrite(bytes, 1, n, out->stream) != n;
}

/*
 * Frees the buffer of a file target once it has been written.
 */
static void
drop_data(Output *out)
{
    free(out->data);
    out->data = NULL;
    out->length = 0;
    out->capacity = 0;
}

Fault
close_output(Output *out)
{
    if (out->memory) {
        return fault_of(Failure::none);
    }
    int failed = 0;
    int err = 0;

    if (write_pending(out) != 0 || fflush(out->stream) != 0
            || ferror(out->stream)) {
        failed = 1;
        err = errno;
    }
    if (out->stream == stdout) {
        clearerr(stdout);
#ifdef _WIN32
        restore_stdout(out);
#endif
    } else if (fclose(out->stream) != 0 && !failed) {
        failed = 1;
        err = errno;
    }
    out->stream = NULL;
    drop_data(out);
    if (failed) {
        errno = err;
        return target_fault(Failure::write_file,
                out->to_stdout ? "-" : out->name);
    }
    return fault_of(Failure::none);
}

void
abandon_output(Output *out)
{
    if (out->stream == stdout) {
        fflush(stdout);
        clearerr(stdout);
#ifdef _WIN32
        restore_stdout(out);
#endif
    } else if (out->stream != NULL) {
        fclose(out->stream);
    }
    out->stream = NULL;
    drop_data(out);
}

Fault
output_drain(Output *out)
{
    if (out->memory) {
        return fault_of(Failure::none);
    }
    if (write_pending(out) != 0) {
        Fault fault = target_fault(Failure::write_file,
                out->to_stdout ? "-" : out->name);
        abandon_output(out);
        return fault;
    }
    return fault_of(Failure::none);
}

void
release_output(Output *out)
{
    drop_data(out);
}

Fault
output_out_of_memory(Output *out)
{
    abandon_output(out);
    return fault_of(Failure::no_memory);
}

DarkCount
count_dark(const Symbol *symbol)
{
    DarkCount count = {0, 0};
    for (int y = 0; y < symbol->width; y++) {
        uint64_t before = 0;        /* the module before the word's first */
        for (int k = 0; 64 * k < symbol->width; k++) {
            uint64_t w = row_word(symbol, y, k);
            count.modules += (size_t) __builtin_popcountll(w);
            count.runs += (size_t) __builtin_popcountll(w & ~((w << 1) | before));
            before = w >> 63;
        }
    }
    return count;
}

uint64_t
row_word(const Symbol *symbol, int y, int k)
{
    const int first = 64 * k;
    const int count = symbol->width - first < 64 ? symbol->width - first : 64;
    const unsigned char *module = symbol->data + (size_t) y * symbol->width
            + first;
    uint64_t word = 0;
    int i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /*
     * Eight modules at a time: the multiplication moves bit 0 of byte j
     * to bit 56 + j, and no two of its partial products meet on one bit,
     * so nothing carries.
     */
    for (; i + 8 <= count; i += 8) {
        uint64_t bytes;
        memcpy(&bytes, module + i, 8);
        word |= (((bytes & 0x0101010101010101u) * 0x0102040810204080u) >> 56)
                << i;
    }
#endif
    for (; i < count; i++) {
        word |= (uint64_t) (module[i] & 1) << i;
    }
    return word;
}

/*
 * Sets pixels from to to - 1 of a row of bits, the first pixel in bit 7.
 */
static void
set_pixels(unsigned char *row, long long from, long long to)
{
    const long long first = from >> 3, last = (to - 1) >> 3;
    const unsigned char head = (unsigned char) (0xFF >> (from & 7));
    const unsigned char tail = (unsigned char) (0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        row[first] |= head & tail;
        return;
    }
    row[first] |= head;
    /* Mostly a byte or two at a module size of a few pixels. */
    for (long long i = first + 1; i < last; i++) {
        row[i] = 0xFF;
    }
    row[last] |= tail;
}

void
pixel_row(const Symbol *symbol, const Geometry *g, int y, unsigned char *row)
{
    const int width = symbol->width;
    const long long size = g->module_size;
    memset(row, 0, (size_t) ((g->image_side + 7) / 8));
    if (y < 0 || y >= width) {
        return;
    }
    const long long at = g->image_margin;
    RunWalk runs = row_runs(symbol, y);
    for (int start, end; next_run(&runs, &start, &end); ) {
        set_pixels(row, at + start * size, at + end * size);
    }
}

Fault
open_image(const Geometry *g, long long limit, Output *out)
{
    Fault fault = check_image_side(g, limit);
    if (failed(fault)) {
        return fault;
    }
    return open_output(out);
}

Fault
open_bitmap(const Geometry *g, Bitmap *bitmap, Output *out)
{
    Fault fault = check_image_side(g, BITMAP_SIDE_MAX);
    if (failed(fault)) {
        return fault;
    }
    bitmap->side = (int) g->image_side;
    bitmap->row_bytes = ((size_t) bitmap->side + 7) / 8;
    bitmap->row = (unsigned char *) malloc(bitmap->row_bytes);
    if (bitmap->row == NULL) {
        return fault_of(Failure::no_memory);
    }
    fault = open_output(out);
    if (failed(fault)) {
        free(bitmap->row);
        bitmap->row = NULL;
    }
    return fault;
}
