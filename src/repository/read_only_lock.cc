#include "repository/read_only_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace file_io = RunTime::file_io;

namespace {

// The pause between two requests while a writer holds the lock: writers
// hold it for the few file steps of one change.
const std::chrono::milliseconds kRetryPause(20);

// One request for the shared lock on the byte the writers lock: 0, EAGAIN
// while a writer holds it, or another errno.
int requestSharedLock(int fd) {
    struct flock request = {};
    request.l_type = F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 1;
    request.l_pid = 0;  // required to be 0 for open-file-description locks
    while (::fcntl(fd, F_OFD_SETLK, &request) == -1) {
        if (errno != EINTR) {
            return errno == EACCES ? EAGAIN : errno;
        }
    }
    return 0;
}

}  // namespace

ReadOnlyLock::ReadOnlyLock(const std::string& path, std::chrono::milliseconds wait) {
    // What the writers refuse to lock is refused here too, untouched: no
    // link followed, no FIFO opened (it could block), no file with another
    // name as well.
    const int opened =
        file_io::openFile(path, O_RDONLY, 0, file_, file_io::kNoFollow | file_io::kRegularOnly);
    if (opened == ENOENT || opened == ENOTDIR) {
        return;
    }
    struct stat status;
    error_ = opened != 0 ? opened : file_io::statFile(file_.get(), status);
    if (error_ == 0 && status.st_nlink != 1) {
        error_ = EMLINK;
    }
    if (error_ != 0) {
        state_ = State::kCannotOpen;
        file_.reset();
        return;
    }
    // Polled rather than waited for, so that a writer that never lets go
    // costs the reader a bounded time.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int error = requestSharedLock(file_.get());
        if (error == 0) {
            state_ = State::kHeld;
            return;
        }
        if (error != EAGAIN) {
            state_ = State::kCannotLock;
            error_ = error;
            file_.reset();
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            state_ = State::kBusy;
            file_.reset();
            return;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace key
}  // namespace kelmar
