#include "repository/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "key/filesystem_error.h"
#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace {

// Owner may read and write; nobody else needs the file, the lock is taken on
// a read-write descriptor either way.
const mode_t kLockFileMode = 0600;

// Opens the lock file, creating it when missing, and empties it. What is
// there must be this file alone: O_NOFOLLOW refuses a planted symbolic link
// (ELOOP), kRegularOnly a FIFO, which could block, or a device (EINVAL), and
// a second link (EMLINK) means another name, /etc/passwd say, shares the
// file; only a file that passed all of these is truncated.
int openOwnFile(const std::string& path, RunTime::FileDescriptor& file) {
    namespace file_io = RunTime::file_io;
    if (const int error = file_io::openFile(path, O_RDWR | O_CREAT, kLockFileMode, file,
                                            file_io::kNoFollow | file_io::kRegularOnly)) {
        return error;
    }
    struct stat status;
    if (const int error = file_io::statFile(file.get(), status)) {
        return error;
    }
    if (status.st_nlink != 1) {
        return EMLINK;
    }
    if (status.st_size != 0 && ::ftruncate(file.get(), 0) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

LockFile::LockFile(const std::string& path, bool wait, bool exclusive) : path_(path) {
    RunTime::FileDescriptor file;
    if (const int error = openOwnFile(path, file)) {
        throw FilesystemError("Cannot create", path, error);
    }
    descriptor_ = file.release();
    try {
        lock(wait, exclusive);
    } catch (...) {
        unlock();
        throw;
    }
}

LockFile::~LockFile() {
    unlock();
}

void LockFile::unlock() {
    if (descriptor_ != -1) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void LockFile::lock(bool wait, bool exclusive) {
    struct flock request = {};
    request.l_type = exclusive ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 1;
    request.l_pid = 0;  // required to be 0 for open-file-description locks
    while (::fcntl(descriptor_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &request) == -1) {
        const int error = errno;
        switch (error) {
            case EINTR:
                continue;
            case EACCES:
            case EAGAIN:
                throw Locked(path_);
            case EDEADLK:
                throw Deadlock(path_);
            default:
                throw FilesystemError("Lock() failed", path_, error);
        }
    }
}

}  // namespace key
}  // namespace kelmar
