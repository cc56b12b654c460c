#include "runtime/exclusive_task.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace {

const char kLabel[] = "ExclusiveTask::Initialize";

bool isWritableDirectory(const char* path) {
    struct stat st;
    return RunTime::file_io::statPath(path, st, true) == 0 && S_ISDIR(st.st_mode) &&
           access(path, W_OK | X_OK) == 0;
}

std::string lockDirectory() {
    if (isWritableDirectory("/run/lock")) {
        return "/run/lock";
    }
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Mutex names carry backslashes, braces and colons; every byte outside a
// plain file-name alphabet becomes %XX, so distinct names stay distinct.
std::string encodeName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Returns 0 or the errno of the failed open.
int openLockFile(const std::string& path, RunTime::FileDescriptor& file) {
    using namespace RunTime::file_io;
    int error = openFile(path, O_RDWR | O_CREAT, 0644, file, kNoFollow);
    if (error == EACCES) {
        // Created by another account: a read-only descriptor still locks, it
        // only cannot mark the file as held.
        error = openFile(path, O_RDONLY, 0, file, kNoFollow);
    }
    return error;
}

bool isWritable(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Holds of the current process: which thread holds which lock file, how often.
struct Holder {
    pid_t thread;
    int depth;
};
std::mutex heldMutex;
std::map<std::string, Holder> heldByProcess;

}  // namespace

std::string ExclusiveTask::lockFilePath(const std::string& name) {
    return lockDirectory() + "/corvent-" + encodeName(name);
}

ExclusiveTask::~ExclusiveTask() {
    release();
}

bool ExclusiveTask::takeNested() {
    std::lock_guard<std::mutex> guard(heldMutex);
    auto it = heldByProcess.find(path_);
    if (it == heldByProcess.end() || it->second.thread != gettid()) {
        return false;
    }
    ++it->second.depth;
    nested_ = true;
    held_ = true;
    return true;
}

ExclusiveTask::WaitResult ExclusiveTask::Initialize(const std::string& name, uint32_t timeoutMs) {
    release();  // a second Initialize must not leak the first hold
    name_ = name;
    path_ = lockFilePath(name);
    if (takeNested()) {
        return Signaled;
    }
    RunTime::FileDescriptor lockFile;
    if (const int error = openLockFile(path_, lockFile)) {
        throwSystemError(error, "create mutex " + name, kLabel, __LINE__);
    }
    fd_ = lockFile.release();
    WaitResult result;
    try {
        result = waitForLock(timeoutMs);
    } catch (vexception&) {
        close(fd_);
        fd_ = -1;
        throw;
    }
    if (result == Timeout) {
        close(fd_);
        fd_ = -1;
        return result;
    }
    struct stat st;
    if (RunTime::file_io::statFile(fd_, st) == 0 && st.st_size > 0) {
        result = Abandoned;
    }
    if (isWritable(fd_)) {
        std::string pid = std::to_string(getpid());
        if (ftruncate(fd_, 0) != 0 || RunTime::file_io::writeAllAt(fd_, pid, 0) != 0) {
            // The mark only serves to detect abandonment; the lock is held.
        }
    }
    held_ = true;
    std::lock_guard<std::mutex> guard(heldMutex);
    heldByProcess[path_] = Holder{gettid(), 1};
    return result;
}

ExclusiveTask::WaitResult ExclusiveTask::waitForLock(uint32_t timeoutMs) {
    const bool infinite = timeoutMs == kInfinite;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd_, infinite ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
            return Signaled;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            throwSystemError(errno, "WaitForSingleObject failed for mutex " + name_, kLabel,
                             __LINE__);
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Timeout;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

void ExclusiveTask::release() noexcept {
    if (!held_) {
        return;
    }
    held_ = false;
    std::lock_guard<std::mutex> guard(heldMutex);
    if (nested_) {
        nested_ = false;
        auto it = heldByProcess.find(path_);
        if (it != heldByProcess.end()) {
            --it->second.depth;
        }
        return;
    }
    heldByProcess.erase(path_);
    if (isWritable(fd_) && ftruncate(fd_, 0) != 0) {
        // Left marked: the next owner will report the mutex as abandoned.
    }
    close(fd_);  // drops the flock
    fd_ = -1;
}
