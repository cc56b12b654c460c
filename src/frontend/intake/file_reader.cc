#include "frontend/intake/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runtime/file_descriptor.h"
#include "runtime/system_error.h"

namespace RunTime {
namespace {

int openForReading(const std::string& path, Links links) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (links == Links::Refuse) {
        flags |= O_NOFOLLOW;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throwSystemError(errno, "Open file '" + path + "'", "RunTime::File::open", __LINE__);
    }
    return fd;
}

}  // namespace

std::string readWholeFile(const std::string& path, Links links) {
    RunTime::FileDescriptor file(openForReading(path, links));
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0) {
            return data;
        }
        if (got < 0 && errno != EINTR) {
            throwSystemError(errno, "Read from file '" + path + "'", "RunTime::File::read",
                             __LINE__);
        }
        if (got > 0) {
            data.append(buffer, static_cast<size_t>(got));
        }
    }
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        throwSystemError(errno, "GetFullPathName(" + path + ")", "RunTime::File::absolutePath",
                         __LINE__);
    }
    std::string result = buffer;
    if (result.back() != '/') {
        result += '/';
    }
    return result + path;
}

}  // namespace RunTime
