#include "runtime/exclusive_task.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/root_only_file.h"
#include "runtime/system_error.h"

namespace {

const char kLabel[] = "ExclusiveTask::Initialize";

const char kSystemLockDirectory[] = "/run/corvent";

const LockPlaces* placesOverride = nullptr;

// 0 when `path` is a directory (not a link to one) owned by `user` with none
// of the `forbidden` permission bits; otherwise an errno and the reason.
int checkDirectory(const std::string& path, uid_t user, mode_t forbidden, std::string& reason) {
    struct stat st;
    const std::string quoted = "Lock directory '" + path + "'";
    if (const int error = RunTime::file_io::statPath(path, st, false)) {
        reason = quoted + ": " + systemErrorText(error);
        return error;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = quoted + " is not a directory";
        return ENOTDIR;
    }
    if (st.st_uid != user) {
        reason = quoted + " belongs to user " + std::to_string(st.st_uid);
        return EACCES;
    }
    if ((st.st_mode & forbidden) != 0) {
        reason = quoted + " is open to other users";
        return EACCES;
    }
    return 0;
}

int makeIfMissing(const std::string& path, mode_t mode, std::string& reason) {
    const int error = RunTime::file_io::makeDirectory(path, mode);
    if (error != 0 && error != EEXIST) {
        reason = "Cannot make lock directory '" + path + "': " + systemErrorText(error);
        return error;
    }
    return 0;
}

// Only absolute paths: a relative one would depend on the working directory.
bool usableSetting(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

int chooseUserDirectory(const LockPlaces& places, std::string& directory, std::string& reason) {
    for (const std::string* candidate : {&places.runtimeDirectory, &places.userRunDirectory}) {
        std::string ignored;
        if (usableSetting(*candidate) &&
            checkDirectory(*candidate, places.user, S_IRWXG | S_IRWXO, ignored) == 0) {
            directory = *candidate;
            return 0;
        }
    }
    if (!usableSetting(places.home)) {
        reason = "No home folder for a private lock directory";
        return ENOENT;
    }
    const std::string cache = RunTime::file_io::joinPath(places.home, ".cache");
    const std::string folder = RunTime::file_io::joinPath(cache, "corvent");
    int error = makeIfMissing(cache, 0700, reason);
    if (error == 0) {
        error = makeIfMissing(folder, 0700, reason);
    }
    if (error == 0) {
        error = checkDirectory(folder, places.user, S_IWGRP | S_IWOTH, reason);
    }
    if (error == 0) {
        directory = folder;
    }
    return error;
}

std::string homeOfAccount(uid_t user) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "";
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

// Returns 0 or the errno of the failed step.
int openLockFile(const std::string& path, RunTime::FileDescriptor& file) {
    using namespace RunTime::file_io;
    // A FIFO or device in the lock directory must neither block the open nor
    // be locked in place of the file. Mode 0600: flock works on a read-only
    // descriptor, so anyone who may open the file may hold the mutex.
    int error =
        openFile(path, O_RDWR | O_CREAT, RunTime::kRootOnlyMode, file, kNoFollow | kRegularOnly);
    if (error == EACCES) {
        // Created by another account: a read-only descriptor still locks, it
        // only cannot mark the file as held.
        error = openFile(path, O_RDONLY, 0, file, kNoFollow | kRegularOnly);
    }
    if (error == 0) {
        // A file an older version made 0644 is closed to others now.
        error = RunTime::keepToRoot(file.get());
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
// Lock files whose bounded wait ran out in this process.
std::set<std::string> givenUp;

// The time-out a wait for `path` gets: a bounded wait for a lock file that
// another process already kept past a whole bound only tries.
uint32_t effectiveTimeout(const std::string& path, uint32_t timeoutMs) {
    if (timeoutMs == ExclusiveTask::kInfinite) {
        return timeoutMs;
    }
    std::lock_guard<std::mutex> guard(heldMutex);
    return givenUp.count(path) != 0 ? 0 : timeoutMs;
}

void rememberGivenUp(const std::string& path, uint32_t timeoutMs) {
    if (timeoutMs != 0) {
        std::lock_guard<std::mutex> guard(heldMutex);
        givenUp.insert(path);
    }
}

}  // namespace

int chooseLockDirectory(const LockPlaces& places, std::string& directory, std::string& reason) {
    if (places.user != 0) {
        return chooseUserDirectory(places, directory, reason);
    }
    int error = makeIfMissing(places.systemDirectory, 0755, reason);
    if (error == 0) {
        error = checkDirectory(places.systemDirectory, 0, S_IWGRP | S_IWOTH, reason);
    }
    if (error == 0) {
        directory = places.systemDirectory;
    }
    return error;
}

LockPlaces ExclusiveTask::currentPlaces() {
    if (placesOverride != nullptr) {
        return *placesOverride;
    }
    LockPlaces places;
    places.user = geteuid();
    places.systemDirectory = kSystemLockDirectory;
    if (places.user != 0) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        places.runtimeDirectory = runtime ? runtime : "";
        places.userRunDirectory = "/run/user/" + std::to_string(places.user);
        const char* home = std::getenv("HOME");
        places.home = home && *home ? home : homeOfAccount(places.user);
    }
    return places;
}

ExclusiveTask::ScopedPlaces::ScopedPlaces(LockPlaces places)
    : places_(std::move(places)), previous_(placesOverride) {
    placesOverride = &places_;
}

ExclusiveTask::ScopedPlaces::~ScopedPlaces() {
    placesOverride = previous_;
}

std::string ExclusiveTask::lockFilePath(const std::string& name) {
    std::string directory;
    std::string reason;
    if (const int error = chooseLockDirectory(currentPlaces(), directory, reason)) {
        throwSystemError(error, reason, "create mutex " + name, kLabel, __LINE__);
    }
    return RunTime::file_io::joinPath(directory, "corvent-" + encodeName(name));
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
    const uint32_t timeout = effectiveTimeout(path_, timeoutMs);
    WaitResult result;
    try {
        result = waitForLock(timeout);
    } catch (vexception&) {
        close(fd_);
        fd_ = -1;
        throw;
    }
    if (result == Timeout) {
        rememberGivenUp(path_, timeout);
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
