#include "frontend/intake/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace RunTime {

std::string readWholeFile(const std::string& path, Links links) {
    FileDescriptor file;
    const unsigned options = links == Links::Refuse ? file_io::kNoFollow : file_io::kFollowLinks;
    if (const int error = file_io::openFile(path, O_RDONLY, 0, file, options)) {
        throwSystemError(error, "Open file '" + path + "'", "RunTime::File::open", __LINE__);
    }
    std::string data;
    if (const int error = file_io::readAll(file.get(), data, file_io::kNoSizeLimit)) {
        throwSystemError(error, "Read from file '" + path + "'", "RunTime::File::read", __LINE__);
    }
    return data;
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
