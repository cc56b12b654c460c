#include "frontend/intake/temp_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/system_error.h"

namespace RunTime {
namespace {

const char* const kRemoveLabel = "removeDir";

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::vector<std::string> listEntries(const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        throwSystemError(errno, "FindFirstFile(" + path + ")", kRemoveLabel, __LINE__);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

void removeEntry(const std::string& path, bool force);

void removeFolder(const std::string& path, bool force) {
    if (force) {
        // A folder extracted without write or search permission for its owner
        // would keep its entries; opening it up is what force means here.
        ::chmod(path.c_str(), S_IRWXU);
    }
    for (const std::string& name : listEntries(path)) {
        removeEntry(path + "/" + name, force);
    }
    if (::rmdir(path.c_str()) != 0) {
        throwSystemError(errno, "RemoveDirectory(" + path + ")", kRemoveLabel, __LINE__);
    }
}

void removeEntry(const std::string& path, bool force) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        throwSystemError(errno, "GetFileAttributes(" + path + ")", kRemoveLabel, __LINE__);
    }
    if (S_ISDIR(status.st_mode)) {
        removeFolder(path, force);
    } else if (::unlink(path.c_str()) != 0) {
        throwSystemError(errno, "DeleteFile(" + path + ")", kRemoveLabel, __LINE__);
    }
}

}  // namespace

std::string temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string result = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

void makeDir(const std::string& path) {
    if (::mkdir(path.c_str(), S_IRWXU) != 0) {
        throwSystemError(errno, "CreateDirectory(" + path + ")", "makeDir", __LINE__);
    }
}

void removeDir(const std::string& path, bool force) {
    removeEntry(path, force);
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        removeQuietly();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder() {
    removeQuietly();
}

void TemporaryFolder::remove() {
    if (!path_.empty()) {
        removeDir(path_, true);
        path_.clear();
    }
}

void TemporaryFolder::removeQuietly() noexcept {
    try {
        remove();
    } catch (...) {
        // Nothing can be reported from here; the folder stays behind.
    }
}

}  // namespace RunTime
