#include "frontend/intake/temp_folder.h"

#include <sys/stat.h>

#include <cstdlib>

#include "runtime/file_io.h"
#include "runtime/log_manager.h"
#include "runtime/system_error.h"

namespace RunTime {
namespace {

const char* const kRemoveLabel = "removeDir";

// The text each failed step of a removal has always been reported with.
std::string failedCall(const file_io::TreeFailure& failure) {
    switch (failure.step) {
        case file_io::TreeFailure::Step::Stat:
            return "GetFileAttributes(" + failure.path + ")";
        case file_io::TreeFailure::Step::List:
            return "FindFirstFile(" + failure.path + ")";
        case file_io::TreeFailure::Step::RemoveFile:
            return "DeleteFile(" + failure.path + ")";
        case file_io::TreeFailure::Step::RemoveDirectory:
            return "RemoveDirectory(" + failure.path + ")";
    }
    return failure.path;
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
    if (const int error = file_io::makeDirectory(path, S_IRWXU)) {
        throwSystemError(error, "CreateDirectory(" + path + ")", "makeDir", __LINE__);
    }
}

void removeDir(const std::string& path, bool force) {
    file_io::TreeFailure failure;
    if (const int error = file_io::removeTree(path, force, &failure)) {
        throwSystemError(error, failedCall(failure), kRemoveLabel, __LINE__);
    }
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::move(other.path_)), onTermination_(std::move(other.onTermination_)) {
    other.path_.clear();
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        removeQuietly();
        path_ = std::move(other.path_);
        other.path_.clear();
        onTermination_ = std::move(other.onTermination_);
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder() {
    removeQuietly();
}

void TemporaryFolder::remove() {
    if (!path_.empty()) {
        removeDir(path_, true);
        onTermination_.release();
        path_.clear();
    }
}

void TemporaryFolder::removeQuietly() noexcept {
    try {
        remove();
    } catch (const vexception& error) {
        // Raising here would end the process while another error unwinds;
        // the folder stays behind, and the log says which entry kept it.
        LogManager::instance().write(Error, error);
    } catch (...) {
        // Only memory can fail besides the removal, and reporting needs it.
    }
}

}  // namespace RunTime
