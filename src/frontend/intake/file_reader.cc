/*
 * Opens key source files and reads them within a bound, turning every failure into a system error
 * that names the path. Each SourceFile constructor opens the descriptor and then calls inspect(),
 * which records whether the file is regular and its size; read() relies on that size for reads at
 * an offset, while readAll() reads from the start without it. readWholeFile and readFileIn wrap a
 * one-shot readAll, and absolutePath joins a relative path to the working directory.
 */
#include "frontend/intake/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace RunTime {
namespace {

const char* const kOpenLabel = "RunTime::File::open";
const char* const kReadLabel = "RunTime::File::read";

[[noreturn]] void raiseReadError(int error, const std::string& path, int line) {
    throwSystemError(error, "Read from file '" + path + "'", kReadLabel, line);
}

}  // namespace

SourceFile::SourceFile(const std::string& path, Links links) : path_(path) {
    const unsigned options = links == Links::Refuse ? file_io::kNoFollow : file_io::kFollowLinks;
    if (const int error = file_io::openFile(path, O_RDONLY, 0, file_, options)) {
        throwSystemError(error, "Open file '" + path + "'", kOpenLabel, __LINE__);
    }
    inspect();
}

SourceFile::SourceFile(int directory, const std::string& name, const std::string& path)
    : path_(path) {
    int fd;
    // The open is retried when a signal interrupts it. O_NONBLOCK keeps the open of a named pipe
    // that has no writer from waiting.
    do {
        fd = file_io::systemCalls().openat(directory, name.c_str(),
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throwSystemError(errno, "Open file '" + path + "'", kOpenLabel, __LINE__);
    }
    file_.reset(fd);
    inspect();
}

void SourceFile::inspect() {
    struct stat status;
    if (const int error = file_io::statFile(file_.get(), status)) {
        raiseReadError(error, path_, __LINE__);
    }
    regular_ = S_ISREG(status.st_mode);
    // A pipe or device reports size 0, since st_size means nothing for it.
    size_ = regular_ ? static_cast<uint64_t>(status.st_size) : 0;
}

std::string SourceFile::read(uint64_t offset, std::size_t count) const {
    std::string bytes;
    if (const int error = file_io::readAt(file_.get(), static_cast<off_t>(offset), count, bytes)) {
        raiseReadError(error, path_, __LINE__);
    }
    // A short read is reported as EIO, so read() never returns fewer than `count` bytes.
    if (bytes.size() != count) {
        // The file was cut short while it was being read.
        raiseReadError(EIO, path_, __LINE__);
    }
    return bytes;
}

std::string SourceFile::readAll(std::size_t limit, const std::string& label) const {
    std::string data;
    const int error = file_io::readAll(file_.get(), data, limit);
    // EFBIG from file_io::readAll is taken as having passed `limit`, so it becomes the too-large
    // refusal under the caller's label rather than a read error.
    if (error == EFBIG) {
        KeyData::refuseTooLarge(label, __LINE__);
    }
    if (error != 0) {
        raiseReadError(error, path_, __LINE__);
    }
    return data;
}

std::string readWholeFile(const std::string& path, Links links, std::size_t limit) {
    return SourceFile(path, links).readAll(limit, kReadLabel);
}

std::string readFileIn(int directory, const std::string& name, const std::string& path,
                       std::size_t limit) {
    return SourceFile(directory, name, path).readAll(limit, kReadLabel);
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
    // A working directory of "/" already ends in a slash; "/home/u" and "k.txt" give
    // "/home/u/k.txt".
    if (result.back() != '/') {
        result += '/';
    }
    return result + path;
}

}  // namespace RunTime
