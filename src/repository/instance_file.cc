#include "repository/instance_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "repository/file_replacement.h"
#include "key/filesystem_error.h"
#include "repository/repository_files.h"
#include "repository/temp_file.h"
#include "runtime/file_descriptor.h"

namespace kelmar {
namespace key {

namespace {

// Drafts start with "." so that they never look like a key ID someone typed.
const char kDraftTemplate[] = ".instanceXXXXXXXX";

}  // namespace

bool instanceFileExists(const std::string& repository, const std::string& keyId) {
    const std::optional<std::string> path = repository_files::instancePath(repository, keyId);
    struct stat status;
    return path && ::lstat(path->c_str(), &status) == 0;
}

std::string readInstanceFile(const std::string& path) {
    RunTime::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() == -1) {
        throw FilesystemError("Cannot open file", path, errno);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0) {
            return content;
        }
        if (count < 0 && errno != EINTR) {
            throw FilesystemError("Cannot open file", path, errno);
        }
        if (count > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
        }
    }
}

void writeInstanceFile(const std::string& repository, const std::string& keyId,
                       const std::string& instanceId) {
    const std::string directory = repository_files::instancesDirectory(repository);
    const std::optional<std::string> target = repository_files::instancePath(repository, keyId);
    if (!target) {
        throw FilesystemError("Cannot replace file", repository_files::join(directory, keyId),
                              EINVAL);
    }
    TempFile draft(repository_files::join(directory, kDraftTemplate));
    draft.setRemoveOnDestroy(true);
    draft.writeDurably(instanceId);
    if (::rename(draft.path().c_str(), target->c_str()) != 0) {
        throw FilesystemError("Cannot replace file", *target, errno);
    }
    draft.setRemoveOnDestroy(false);
    syncDirectory(directory);
}

void removeInstanceFile(const std::string& repository, const std::string& keyId) {
    if (const std::optional<std::string> path = repository_files::instancePath(repository, keyId)) {
        ::unlink(path->c_str());
    }
}

}  // namespace key
}  // namespace kelmar
