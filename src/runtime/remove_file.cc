#include "runtime/remove_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/system_error.h"

namespace {

// True when the file is gone (deleted now or absent already).
bool unlinkGone(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Clears the attributes that make the kernel refuse a delete whatever the
// permissions say. Failures are left for the next delete to report.
void clearProtectingAttributes(const std::string& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    int flags = 0;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
    }
    ::close(descriptor);
}

}  // namespace

void removeFile(const std::string& path, bool force, bool /*move*/, int retries, int delayMs) {
    if (unlinkGone(path)) {
        return;
    }
    int lastError = errno;
    if (force) {
        clearProtectingAttributes(path);
        if (unlinkGone(path)) {
            return;
        }
        lastError = errno;
    }
    for (int attempt = 0; attempt < retries; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (unlinkGone(path)) {
            return;
        }
        lastError = errno;
    }
    throwSystemError(lastError, "DeleteFile '" + path + "'", "removeFile", __LINE__);
}
