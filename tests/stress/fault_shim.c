/*
 * fault_shim.so: an LD_PRELOAD library that makes one chosen file-system call
 * of the program fail (or kills the program right before it), so a driver can
 * walk every failure point of a command one by one.
 *
 * Environment (read once, at load time):
 *   FAULT_CALL    class of calls to count: open, read, write, fsync, rename,
 *                 unlink, stat, mkdir, close, opendir, or "any" (all of them).
 *   FAULT_N       the counted call that fails (1 = the first); 0 or unset
 *                 only counts and logs.
 *   FAULT_ERRNO   ENOSPC, EIO, EACCES, EPERM, EROFS, EXDEV, EBUSY, EMFILE,
 *                 ENOENT or a number; default EIO.
 *   FAULT_ACTION  "fail" (default): the call is not performed and reports
 *                 the error; "kill": the process sends itself SIGKILL
 *                 instead of making the call (a crash at that point).
 *   FAULT_STICKY  "1": every counted call from the Nth on fails, like a
 *                 disk that stays full.
 *   FAULT_PATH    only calls whose file (for descriptor calls: the file the
 *                 descriptor refers to) contains this text are counted;
 *                 unset counts every call.
 *   FAULT_LOG     file that receives one line per counted call
 *                 ("<n> <class> <function> <path>") and "FAULT ..." for the
 *                 injected one.
 *
 * Only calls that go through the dynamic symbol table are seen: glibc's
 * internal opens (fopen's own open, opendir's) are not, which is why fopen
 * and opendir are wrapped themselves. LD_PRELOAD is taken out of the
 * environment at load time so child processes (handler programs) run
 * without the shim.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum call_class {
    CLASS_OPEN,
    CLASS_READ,
    CLASS_WRITE,
    CLASS_FSYNC,
    CLASS_RENAME,
    CLASS_UNLINK,
    CLASS_STAT,
    CLASS_MKDIR,
    CLASS_CLOSE,
    CLASS_OPENDIR,
    CLASS_COUNT
};

static const char* const class_names[CLASS_COUNT] = {
    "open", "read", "write", "fsync", "rename", "unlink", "stat", "mkdir", "close", "opendir",
};

static int configured;
static int selected_class = -1; /* -1: none, CLASS_COUNT: any */
static long fault_n;
static int fault_errno = EIO;
static int fault_kill;
static int fault_sticky;
static char path_filter[4096];
static int log_fd = -1;
static long counter;
static int busy; /* the program is single-threaded; this guards re-entry */

static int errno_by_name(const char* text) {
    static const struct {
        const char* name;
        int value;
    } names[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EPERM", EPERM},
        {"EROFS", EROFS},   {"EXDEV", EXDEV},   {"EBUSY", EBUSY},   {"EMFILE", EMFILE},
        {"ENOENT", ENOENT}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR},
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (strcmp(text, names[i].name) == 0) {
            return names[i].value;
        }
    }
    return atoi(text) > 0 ? atoi(text) : EIO;
}

static void raw_write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        long written = syscall(SYS_write, fd, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= (size_t)written;
    }
}

static void configure(void) {
    if (configured) {
        return;
    }
    configured = 1;
    const char* call = getenv("FAULT_CALL");
    if (call) {
        if (strcmp(call, "any") == 0) {
            selected_class = CLASS_COUNT;
        }
        for (int i = 0; i < CLASS_COUNT; ++i) {
            if (strcmp(call, class_names[i]) == 0) {
                selected_class = i;
            }
        }
    }
    const char* n = getenv("FAULT_N");
    fault_n = n ? atol(n) : 0;
    const char* number = getenv("FAULT_ERRNO");
    if (number) {
        fault_errno = errno_by_name(number);
    }
    const char* action = getenv("FAULT_ACTION");
    fault_kill = action && strcmp(action, "kill") == 0;
    const char* sticky = getenv("FAULT_STICKY");
    fault_sticky = sticky && strcmp(sticky, "1") == 0;
    const char* filter = getenv("FAULT_PATH");
    if (filter) {
        snprintf(path_filter, sizeof path_filter, "%s", filter);
    }
    const char* log = getenv("FAULT_LOG");
    if (log) {
        int fd = (int)syscall(SYS_openat, AT_FDCWD, log,
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            /* Out of the way of the descriptors the program numbers itself. */
            int high = fcntl(fd, F_DUPFD_CLOEXEC, 900);
            if (high >= 0) {
                syscall(SYS_close, fd);
                fd = high;
            }
            log_fd = fd;
        }
    }
}

__attribute__((constructor)) static void shim_init(void) {
    configure();
    unsetenv("LD_PRELOAD");
}

static void describe_fd(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    long length = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    out[length > 0 ? length : 0] = '\0';
}

static void describe_at(int dirfd, const char* path, char* out, size_t size) {
    if (!path) {
        out[0] = '\0';
        return;
    }
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[4096];
    if (dirfd == AT_FDCWD) {
        if (syscall(SYS_getcwd, base, sizeof base) <= 0) {
            base[0] = '\0';
        }
    } else {
        describe_fd(dirfd, base, sizeof base);
    }
    snprintf(out, size, "%s/%s", base, path);
}

/* Counts a call whose file is `path`; returns 1 when it is to fail. */
static int should_fail(enum call_class cls, const char* function, const char* path,
                       const char* path2) {
    configure();
    if (busy || (selected_class != CLASS_COUNT && selected_class != (int)cls)) {
        return 0;
    }
    if (path_filter[0] && !(path && strstr(path, path_filter)) &&
        !(path2 && strstr(path2, path_filter))) {
        return 0;
    }
    busy = 1;
    long n = ++counter;
    int fail = fault_n > 0 && (n == fault_n || (fault_sticky && n > fault_n));
    if (log_fd >= 0) {
        char line[9000];
        int length = snprintf(line, sizeof line, "%s%ld %s %s %s%s%s\n", fail ? "FAULT " : "", n,
                              class_names[cls], function, path ? path : "",
                              path2 ? " -> " : "", path2 ? path2 : "");
        if (length > (int)sizeof line - 1) {
            length = (int)sizeof line - 1;
        }
        raw_write_all(log_fd, line, (size_t)length);
    }
    busy = 0;
    if (fail && fault_kill) {
        syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
    }
    return fail;
}

static int fd_should_fail(enum call_class cls, const char* function, int fd) {
    configure();
    if (busy || (selected_class != CLASS_COUNT && selected_class != (int)cls)) {
        return 0;
    }
    char path[4096];
    describe_fd(fd, path, sizeof path);
    return should_fail(cls, function, path, NULL);
}

static int at_should_fail(enum call_class cls, const char* function, int dirfd, const char* path) {
    configure();
    if (busy || (selected_class != CLASS_COUNT && selected_class != (int)cls)) {
        return 0;
    }
    char full[4096];
    describe_at(dirfd, path, full, sizeof full);
    return should_fail(cls, function, full, NULL);
}

#define REAL(name)                                                  \
    static __typeof__(&name) real_##name;                           \
    if (!real_##name) {                                             \
        real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name);   \
    }

#define FAIL_WITH(value) \
    do {                 \
        errno = fault_errno; \
        return value;    \
    } while (0)

static mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

/* ---- open ---- */

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    REAL(open);
    if (at_should_fail(CLASS_OPEN, "open", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    REAL(open64);
    if (at_should_fail(CLASS_OPEN, "open64", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    REAL(openat);
    if (at_should_fail(CLASS_OPEN, "openat", dirfd, path)) {
        FAIL_WITH(-1);
    }
    return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    REAL(openat64);
    if (at_should_fail(CLASS_OPEN, "openat64", dirfd, path)) {
        FAIL_WITH(-1);
    }
    return real_openat64(dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
    REAL(creat);
    if (at_should_fail(CLASS_OPEN, "creat", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_creat(path, mode);
}

int creat64(const char* path, mode_t mode) {
    REAL(creat64);
    if (at_should_fail(CLASS_OPEN, "creat64", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_creat64(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    REAL(fopen);
    if (at_should_fail(CLASS_OPEN, "fopen", AT_FDCWD, path)) {
        FAIL_WITH(NULL);
    }
    return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    REAL(fopen64);
    if (at_should_fail(CLASS_OPEN, "fopen64", AT_FDCWD, path)) {
        FAIL_WITH(NULL);
    }
    return real_fopen64(path, mode);
}

/* ---- opendir ---- */

DIR* opendir(const char* path) {
    REAL(opendir);
    if (at_should_fail(CLASS_OPENDIR, "opendir", AT_FDCWD, path)) {
        FAIL_WITH(NULL);
    }
    return real_opendir(path);
}

/* ---- read ---- */

ssize_t read(int fd, void* buffer, size_t count) {
    REAL(read);
    if (fd_should_fail(CLASS_READ, "read", fd)) {
        FAIL_WITH(-1);
    }
    return real_read(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    REAL(pread);
    if (fd_should_fail(CLASS_READ, "pread", fd)) {
        FAIL_WITH(-1);
    }
    return real_pread(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    REAL(pread64);
    if (fd_should_fail(CLASS_READ, "pread64", fd)) {
        FAIL_WITH(-1);
    }
    return real_pread64(fd, buffer, count, offset);
}

/* ---- write ---- */

ssize_t write(int fd, const void* buffer, size_t count) {
    REAL(write);
    if (fd_should_fail(CLASS_WRITE, "write", fd)) {
        FAIL_WITH(-1);
    }
    return real_write(fd, buffer, count);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    REAL(writev);
    if (fd_should_fail(CLASS_WRITE, "writev", fd)) {
        FAIL_WITH(-1);
    }
    return real_writev(fd, vector, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    REAL(pwrite);
    if (fd_should_fail(CLASS_WRITE, "pwrite", fd)) {
        FAIL_WITH(-1);
    }
    return real_pwrite(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    REAL(pwrite64);
    if (fd_should_fail(CLASS_WRITE, "pwrite64", fd)) {
        FAIL_WITH(-1);
    }
    return real_pwrite64(fd, buffer, count, offset);
}

/* ---- fsync ---- */

int fsync(int fd) {
    REAL(fsync);
    if (fd_should_fail(CLASS_FSYNC, "fsync", fd)) {
        FAIL_WITH(-1);
    }
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (fd_should_fail(CLASS_FSYNC, "fdatasync", fd)) {
        FAIL_WITH(-1);
    }
    return real_fdatasync(fd);
}

/* ---- close: the descriptor is released even when the call reports an
 * error, as the kernel does. ---- */

int close(int fd) {
    REAL(close);
    if (fd != log_fd && fd_should_fail(CLASS_CLOSE, "close", fd)) {
        real_close(fd);
        FAIL_WITH(-1);
    }
    return real_close(fd);
}

/* ---- rename ---- */

int rename(const char* from, const char* to) {
    REAL(rename);
    configure();
    char a[4096], b[4096];
    describe_at(AT_FDCWD, from, a, sizeof a);
    describe_at(AT_FDCWD, to, b, sizeof b);
    if (should_fail(CLASS_RENAME, "rename", a, b)) {
        FAIL_WITH(-1);
    }
    return real_rename(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
    REAL(renameat);
    char a[4096], b[4096];
    describe_at(fromdir, from, a, sizeof a);
    describe_at(todir, to, b, sizeof b);
    if (should_fail(CLASS_RENAME, "renameat", a, b)) {
        FAIL_WITH(-1);
    }
    return real_renameat(fromdir, from, todir, to);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    REAL(renameat2);
    char a[4096], b[4096];
    describe_at(fromdir, from, a, sizeof a);
    describe_at(todir, to, b, sizeof b);
    if (should_fail(CLASS_RENAME, "renameat2", a, b)) {
        FAIL_WITH(-1);
    }
    return real_renameat2(fromdir, from, todir, to, flags);
}

/* ---- unlink ---- */

int unlink(const char* path) {
    REAL(unlink);
    if (at_should_fail(CLASS_UNLINK, "unlink", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    if (at_should_fail(CLASS_UNLINK, "unlinkat", dirfd, path)) {
        FAIL_WITH(-1);
    }
    return real_unlinkat(dirfd, path, flags);
}

int remove(const char* path) {
    REAL(remove);
    if (at_should_fail(CLASS_UNLINK, "remove", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_remove(path);
}

/* ---- mkdir ---- */

int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    if (at_should_fail(CLASS_MKDIR, "mkdir", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_mkdir(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(mkdirat);
    if (at_should_fail(CLASS_MKDIR, "mkdirat", dirfd, path)) {
        FAIL_WITH(-1);
    }
    return real_mkdirat(dirfd, path, mode);
}

/* ---- stat (glibc 2.33 and later export these as functions) ---- */

int stat(const char* path, struct stat* buffer) {
    REAL(stat);
    if (at_should_fail(CLASS_STAT, "stat", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_stat(path, buffer);
}

int stat64(const char* path, struct stat64* buffer) {
    REAL(stat64);
    if (at_should_fail(CLASS_STAT, "stat64", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_stat64(path, buffer);
}

int lstat(const char* path, struct stat* buffer) {
    REAL(lstat);
    if (at_should_fail(CLASS_STAT, "lstat", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_lstat(path, buffer);
}

int lstat64(const char* path, struct stat64* buffer) {
    REAL(lstat64);
    if (at_should_fail(CLASS_STAT, "lstat64", AT_FDCWD, path)) {
        FAIL_WITH(-1);
    }
    return real_lstat64(path, buffer);
}

int fstatat(int dirfd, const char* path, struct stat* buffer, int flags) {
    REAL(fstatat);
    if (at_should_fail(CLASS_STAT, "fstatat", dirfd, path)) {
        FAIL_WITH(-1);
    }
    return real_fstatat(dirfd, path, buffer, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* buffer, int flags) {
    REAL(fstatat64);
    if (at_should_fail(CLASS_STAT, "fstatat64", dirfd, path)) {
        FAIL_WITH(-1);
    }
    return real_fstatat64(dirfd, path, buffer, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* buffer) {
    REAL(statx);
    if (at_should_fail(CLASS_STAT, "statx", dirfd, path)) {
        FAIL_WITH(-1);
    }
    return real_statx(dirfd, path, flags, mask, buffer);
}
