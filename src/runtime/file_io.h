#pragma once
// The one place where the program meets the file system.
//
// Every function returns an errno-style result: 0 on success, otherwise the
// errno of the step that failed (EINTR and short transfers are retried here
// and never reach the caller). Nothing here throws or logs; each caller maps
// a failure to its own exception and exact text in a few lines, so the rules
// for retrying, limits and close-on-exec live here once.
//
// Every call that touches the file system goes through the table returned by
// systemCalls(). A test replaces entries of that table (ScopedSystemCalls) to
// fail the Nth write with ENOSPC, or to record the order of writes, syncs and
// renames, without leaving the process. Production code never changes it.
//
// Exceptions, each with its reason, that do not come through here:
//   - run/child_process.cc reads the child's pipe in its own loop (poll and
//     read), because it must notice the child's time limit between reads.
//   - runtime/std_output.cc and crash_dump.cc write through writeSome and
//     the *SignalSafe functions below; neither is a repository operation,
//     and a crash report is written from a signal handler, where the table
//     (and anything that allocates) cannot be used.
//   - frontend/intake/archive_driver.cc: the archive library opens and reads
//     the archive itself and writes what it extracts through its own disk
//     writer, and the gzip trailer check reads the archive through the
//     stream library's file source; all of it is a file the user named or
//     the intake's own temporary folder, never the repository.
//   - runtime/exclusive_task.cc (access, ftruncate, flock) and
//     runtime/event_log.cc (readlink of /proc/self/exe) make calls this
//     module has no counterpart for.
//   - repository/lock_file.cc truncates the lock file (ftruncate) once it
//     has checked what it opened, and takes its fcntl record lock, calls
//     this module has no counterpart for either.
//   - frontend/check/read_lock.cc takes the health check's shared fcntl
//     record lock on a lock file it opened through openFile.
//   - runtime/termination_cleanup.cc removes registered folders from inside
//     a signal handler with its own walk over fixed buffers (getdents64),
//     since removeTree allocates.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/file_descriptor.h"

namespace RunTime {
namespace file_io {

// The system calls behind this module. Each entry has the signature of the
// call it stands for; the defaults are the C library's.
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int directory, const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*unlinkat)(int directory, const char* path, int flags);
    int (*mkdir)(const char* path, mode_t mode);
    int (*fstatat)(int directory, const char* path, struct stat* status, int flags);
    int (*fstat)(int fd, struct stat* status);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
};

// The table in use. Tests change it through ScopedSystemCalls only.
SystemCalls& systemCalls();

// The C library's calls, for a test's replacement to delegate to.
const SystemCalls& defaultSystemCalls();

// Installs `calls` for the lifetime of the object and restores the previous
// table afterwards, also while an exception unwinds.
class ScopedSystemCalls {
  public:
    explicit ScopedSystemCalls(const SystemCalls& calls);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

  private:
    SystemCalls previous_;
};

// Reads have no limit unless the caller gives one.
inline constexpr std::size_t kNoSizeLimit = SIZE_MAX;

// Options of openFile, to be or-ed together.
enum OpenOption : unsigned {
    kFollowLinks = 0,
    // O_NOFOLLOW: a symbolic link in the last component fails with ELOOP.
    kNoFollow = 1u << 0,
    // Anything but a regular file fails: EISDIR for a directory, EINVAL for a
    // FIFO, device or socket. The open itself does not block on a FIFO.
    kRegularOnly = 1u << 1,
};

// open(2) with O_CLOEXEC always added. `file` receives the descriptor.
int openFile(const std::string& path, int flags, mode_t mode, FileDescriptor& file,
             unsigned options = kFollowLinks);

// Reads from `fd` to its end and appends to `bytes`. EFBIG when the data
// would exceed `limit` bytes in total (what was read stays in `bytes`).
int readAll(int fd, std::string& bytes, std::size_t limit);

// Reads `size` bytes at the absolute offset `offset` (pread), retrying on
// EINTR and short reads, leaving the file offset alone. `bytes` is replaced
// and holds fewer bytes only where the file ends first.
int readAt(int fd, off_t offset, std::size_t size, std::string& bytes);

// openFile(path, O_RDONLY) and readAll. `bytes` is replaced.
int readFile(const std::string& path, std::string& bytes, std::size_t limit,
             unsigned options = kFollowLinks);

// One write(2), retried only on EINTR; `written` receives the count. For
// callers that report a short write in their own words.
int writeSome(int fd, const void* data, std::size_t size, std::size_t& written);

// Writes every byte, retrying on EINTR and short writes. A write that makes
// no progress fails with EIO rather than looping.
int writeAll(int fd, const void* data, std::size_t size);
int writeAll(int fd, const std::string& bytes);

// writeAll at an absolute offset (pwrite), leaving the file offset alone.
int writeAllAt(int fd, const std::string& bytes, off_t offset);

// The same loop as writeAll on the bare system call, for a signal handler:
// no allocation, no lock, no test seam.
int writeAllSignalSafe(int fd, const char* data, std::size_t size) noexcept;

// open(2) with O_CLOEXEC added and EINTR retried, on the bare system call, for
// a signal handler: no allocation, no lock, no test seam.
int openFileSignalSafe(const char* path, int flags, mode_t mode, FileDescriptor& file) noexcept;

// Copies `from` to its end onto `to` with the bare system calls, for a signal
// handler like the two above.
int copyAllSignalSafe(int from, int to) noexcept;

// fsync(2) of an open file.
int syncFile(int fd);

// Opens `directory` and fsyncs it, making creations, renames and deletions
// inside it durable.
int syncDirectory(const std::string& directory);

// rename(2): replaces `to` in one step.
int renameFile(const std::string& from, const std::string& to);

// unlink(2); ENOENT is returned like any other error.
int unlinkFile(const std::string& path);

// mkdir(2); EEXIST is returned like any other error.
int makeDirectory(const std::string& path, mode_t mode);

// stat(2), or lstat(2) when `followLinks` is false.
int statPath(const std::string& path, struct stat& status, bool followLinks);

// fstat(2).
int statFile(int fd, struct stat& status);

// The names in `directory` other than "." and "..", in the order the file
// system gives them. `names` is replaced.
int listDirectory(const std::string& directory, std::vector<std::string>& names);

// A name in a directory, with the type the listing gives: DT_REG, DT_DIR,
// DT_LNK, ..., or DT_UNKNOWN where the file system does not tell. It saves a
// stat per name where only regular files matter; a link's type is its own.
struct DirectoryEntry {
    std::string name;
    unsigned char type;
};

// As above, with each name's type.
int listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries);

// Where removeTree stopped, for the caller's message.
struct TreeFailure {
    enum class Step { Stat, List, RemoveFile, RemoveDirectory };
    Step step = Step::Stat;
    std::string path;  // the entry the failed step was about
};

// Deletes `path` and, when it is a directory, everything below it. Entries
// are reached through directory descriptors (openat, unlinkat), so a symbolic
// link is removed, never followed, and a folder renamed during the walk
// cannot redirect it. One directory descriptor is held at a time and each
// folder is left through "..", which must be the folder the walk came from
// (else the removal stops with ENOENT at that folder's listing), so a tree of
// any depth, past PATH_MAX and past the descriptor limit, is removed in time
// and memory linear in its size. With `force`, each directory is given owner
// read, write and search permission before it is emptied. On failure
// `failure` (when not null) says which step on which path.
int removeTree(const std::string& path, bool force, TreeFailure* failure);

// `directory` + "/" + `name`, without doubling a separator; `name` alone
// when `directory` is empty.
std::string joinPath(const std::string& directory, const std::string& name);

// The last component of `path` (the whole string when it has no '/').
std::string baseName(const std::string& path);

// Everything before the last '/' ("." when there is none, "/" for a file in
// the root).
std::string directoryName(const std::string& path);

}  // namespace file_io
}  // namespace RunTime
