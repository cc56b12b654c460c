#include "frontend/intake/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/file_io.h"
#include "runtime/log_manager.h"
#include "runtime/system_error.h"

namespace RunTime {
namespace {

const char* const kMakeLabel = "makeDir";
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

int openFolderAt(int parent, const std::string& name, FileDescriptor& folder) {
    int fd;
    do {
        fd = file_io::systemCalls().openat(parent, name.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    folder.reset(fd);
    return 0;
}

// Makes the folder that `descriptor` is open in the working directory until
// the object goes, then returns to the previous one (or to "/", should that
// have gone meanwhile). O_PATH needs no read permission on the old one.
class InsideFolder {
  public:
    InsideFolder(int descriptor, const std::string& path) {
        if (const int error = file_io::openFile(".", O_PATH | O_DIRECTORY, 0, previous_)) {
            throwSystemError(error, "FindFirstFile(" + path + ")", kRemoveLabel, __LINE__);
        }
        if (::fchdir(descriptor) != 0) {
            throwSystemError(errno, "FindFirstFile(" + path + ")", kRemoveLabel, __LINE__);
        }
    }
    ~InsideFolder() {
        if (::fchdir(previous_.get()) != 0 && ::chdir("/") != 0) {
            // Nothing is left to try, and a destructor cannot report it.
        }
    }
    InsideFolder(const InsideFolder&) = delete;
    InsideFolder& operator=(const InsideFolder&) = delete;

  private:
    FileDescriptor previous_;
};

}  // namespace

std::string temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string result = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

void removeDir(const std::string& path, bool force) {
    file_io::TreeFailure failure;
    if (const int error = file_io::removeTree(path, force, &failure)) {
        throwSystemError(error, failedCall(failure), kRemoveLabel, __LINE__);
    }
}

void checkSharedDirectory(const std::string& directory, int descriptor) {
    struct stat status;
    if (const int error = file_io::statFile(descriptor, status)) {
        throwSystemError(error, "GetFileAttributes(" + directory + ")", kMakeLabel, __LINE__);
    }
    // Without the sticky bit anyone who may write the directory may rename
    // or delete root's entries in it; its owner may do so in any case.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        throw vexception(
            "Temporary directory '" + directory + "' is writable by other users and not sticky", "",
            kMakeLabel, __LINE__);
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        throw vexception("Temporary directory '" + directory + "' belongs to another user", "",
                         kMakeLabel, __LINE__);
    }
}

TemporaryFolder TemporaryFolder::create(const std::string& directory, const std::string& name) {
    const std::string path = file_io::joinPath(directory, name);
    FileDescriptor parent;
    if (const int error = file_io::openFile(directory, O_PATH | O_DIRECTORY, 0, parent)) {
        throwSystemError(error, "CreateDirectory(" + path + ")", kMakeLabel, __LINE__);
    }
    checkSharedDirectory(directory, parent.get());
    // A signal to end between making the folder and registering it would
    // leave the folder behind.
    DeferTerminationSignals defer;
    if (::mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0) {
        throwSystemError(errno, "CreateDirectory(" + path + ")", kMakeLabel, __LINE__);
    }
    FileDescriptor folder;
    const int error = openFolderAt(parent.get(), name, folder);
    struct stat status;
    // What was just made is a folder of ours that nobody else may enter; a
    // link or someone else's folder in its place is not, and is left alone.
    if (error != 0 || file_io::statFile(folder.get(), status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw vexception("Temporary folder '" + path + "' was replaced before it could be used", "",
                         kMakeLabel, __LINE__);
    }
    return TemporaryFolder(path, parent, name, folder);
}

TemporaryFolder::TemporaryFolder(std::string path) : path_(std::move(path)) {
    FileDescriptor parent;
    FileDescriptor folder;
    int error = file_io::openFile(file_io::directoryName(path_), O_PATH | O_DIRECTORY, 0, parent);
    if (error == 0) {
        error = openFolderAt(parent.get(), file_io::baseName(path_), folder);
    }
    struct stat status;
    if (error == 0) {
        error = file_io::statFile(folder.get(), status);
    }
    if (error != 0) {
        throwSystemError(error, "GetFileAttributes(" + path_ + ")", kRemoveLabel, __LINE__);
    }
    parent_.reset(parent.release());
    name_ = file_io::baseName(path_);
    folder_.reset(folder.release());
    device_ = status.st_dev;
    inode_ = status.st_ino;
    onTermination_ = RemoveOnTermination(path_);
}

TemporaryFolder::TemporaryFolder(std::string path, FileDescriptor& parent, std::string name,
                                 FileDescriptor& folder)
    : path_(std::move(path)), name_(std::move(name)), onTermination_(path_) {
    parent_.reset(parent.release());
    folder_.reset(folder.release());
    struct stat status;
    if (file_io::statFile(folder_.get(), status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::move(other.path_)),
      parent_(other.parent_.release()),
      name_(std::move(other.name_)),
      folder_(other.folder_.release()),
      device_(other.device_),
      inode_(other.inode_),
      onTermination_(std::move(other.onTermination_)) {
    other.path_.clear();
    other.name_.clear();
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        removeQuietly();
        path_ = std::move(other.path_);
        other.path_.clear();
        parent_.reset(other.parent_.release());
        name_ = std::move(other.name_);
        other.name_.clear();
        folder_.reset(other.folder_.release());
        device_ = other.device_;
        inode_ = other.inode_;
        onTermination_ = std::move(other.onTermination_);
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder() {
    removeQuietly();
}

void TemporaryFolder::emptyThroughDescriptor() {
    file_io::TreeFailure failure;
    int error;
    {
        // Emptied as the working directory, so that the walk starts from the
        // folder that was made, wherever its name now leads.
        InsideFolder inside(folder_.get(), path_);
        error = file_io::removeTree(".", true, &failure);
    }
    // "." itself cannot be removed (EINVAL); its name goes below.
    if (error == 0 ||
        (failure.step == file_io::TreeFailure::Step::RemoveDirectory && failure.path == ".")) {
        return;
    }
    failure.path = path_ + failure.path.substr(1);
    throwSystemError(error, failedCall(failure), kRemoveLabel, __LINE__);
}

void TemporaryFolder::remove() {
    if (path_.empty()) {
        return;
    }
    emptyThroughDescriptor();
    struct stat status;
    if (file_io::systemCalls().fstatat(parent_.get(), name_.c_str(), &status,
                                       AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != device_ || status.st_ino != inode_) {
        // Its name leads elsewhere now, or nowhere: the folder's content is
        // gone, and what bears the name is not this folder's to remove.
        const std::string path = path_;
        release();
        throw vexception("Temporary folder '" + path +
                             "' was moved or replaced while in use; only its content was removed",
                         "", kRemoveLabel, __LINE__);
    }
    if (file_io::systemCalls().unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR) != 0) {
        throwSystemError(errno, "RemoveDirectory(" + path_ + ")", kRemoveLabel, __LINE__);
    }
    release();
}

void TemporaryFolder::release() noexcept {
    onTermination_.release();
    folder_.reset();
    parent_.reset();
    path_.clear();
    name_.clear();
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
