#include "frontend/check/read_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "runtime/file_io.h"

namespace check {

namespace file_io = RunTime::file_io;

namespace {

// One request for the shared lock on the byte the commands lock; 0, EAGAIN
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

ReadLock::ReadLock(const std::string& path, std::chrono::milliseconds wait) {
    // The same refusals as the commands' lock: no link followed, nothing but
    // a regular file opened (a FIFO would block), no file with other names.
    const int opened =
        file_io::openFile(path, O_RDONLY, 0, file_, file_io::kNoFollow | file_io::kRegularOnly);
    if (opened == ENOENT || opened == ENOTDIR) {
        return;
    }
    if (opened != 0) {
        const bool refused = opened == ELOOP || opened == EISDIR || opened == EINVAL;
        state_ = refused ? State::kUnusable : State::kUnreadable;
        error_ = opened;
        return;
    }
    struct stat status;
    if (const int error = file_io::statFile(file_.get(), status)) {
        state_ = State::kUnreadable;
        error_ = error;
        return;
    }
    if (status.st_nlink != 1) {
        state_ = State::kUnusable;
        error_ = EMLINK;
        return;
    }
    // Polled rather than waited for, so that a writer that never lets go
    // costs the check a bounded time.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int error = requestSharedLock(file_.get());
        if (error == 0) {
            state_ = State::kHeld;
            return;
        }
        if (error != EAGAIN) {
            state_ = State::kFailed;
            error_ = error;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            state_ = State::kBusy;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace check
