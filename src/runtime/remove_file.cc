#include "runtime/remove_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace {

// 0 when the file is gone (deleted now or absent already), else the errno.
int unlinkUnlessGone(const std::string& path) {
    const int error = RunTime::file_io::unlinkFile(path);
    return error == ENOENT ? 0 : error;
}

// Clears the attributes that make the kernel refuse a delete whatever the
// permissions say. Failures are left for the next delete to report.
void clearProtectingAttributes(const std::string& path) {
    using namespace RunTime::file_io;
    RunTime::FileDescriptor file;
    if (openFile(path, O_RDONLY | O_NONBLOCK, 0, file, kNoFollow) != 0) {
        return;
    }
    int flags = 0;
    if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags);
    }
}

}  // namespace

void removeFile(const std::string& path, bool force, bool /*move*/, int retries, int delayMs) {
    int lastError = unlinkUnlessGone(path);
    if (lastError == 0) {
        return;
    }
    if (force) {
        clearProtectingAttributes(path);
        if ((lastError = unlinkUnlessGone(path)) == 0) {
            return;
        }
    }
    for (int attempt = 0; attempt < retries; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if ((lastError = unlinkUnlessGone(path)) == 0) {
            return;
        }
    }
    throwSystemError(lastError, "DeleteFile '" + path + "'", "removeFile", __LINE__);
}
