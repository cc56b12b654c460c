#include "repository/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <cerrno>
#include <random>

#include "key/filesystem_error.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace file_io = RunTime::file_io;

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::size_t kAlphabetSize = sizeof(kAlphabet) - 1;
// As mkstemp: a shorter run of placeholders gives too few names to be safe.
const std::size_t kMinimumPlaceholders = 6;
const int kAttempts = 1000;

// Position of the trailing run of "X" in the file-name part of `path`.
std::size_t placeholderStart(const std::string& path) {
    const std::size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    std::size_t start = path.size();
    while (start > nameStart && path[start - 1] == 'X') {
        --start;
    }
    return start;
}

void fillRandom(std::string& path, std::size_t start) {
    unsigned char bytes[64];
    const std::size_t count = path.size() - start;
    if (count > sizeof bytes || ::getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) {
        std::random_device device;
        for (std::size_t i = 0; i < count && i < sizeof bytes; ++i) {
            bytes[i] = static_cast<unsigned char>(device());
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        // 256 is not a multiple of 62; the small bias does not matter for
        // names that O_EXCL protects anyway.
        path[start + i] = kAlphabet[bytes[i % sizeof bytes] % kAlphabetSize];
    }
}

// Creates a file from `pathTemplate`: `file` receives its descriptor and
// `path` its name. Returns 0 or the errno of the failure.
int createUnique(const std::string& pathTemplate, RunTime::FileDescriptor& file,
                 std::string& path) {
    const std::size_t start = placeholderStart(pathTemplate);
    if (pathTemplate.size() - start < kMinimumPlaceholders) {
        return EINVAL;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path = pathTemplate;
        fillRandom(path, start);
        const int error = file_io::openFile(path, O_RDWR | O_CREAT | O_EXCL, 0600, file);
        if (error != EEXIST) {
            return error;
        }
    }
    return EEXIST;
}

}  // namespace

std::string drawName(const std::string& pathTemplate) {
    std::string path = pathTemplate;
    fillRandom(path, placeholderStart(pathTemplate));
    return path;
}

void writeAndSync(int fd, const std::string& path, const std::string& bytes) {
    // The reason goes with the report: "No space left on device" tells the
    // administrator what to do, the path alone does not.
    if (const int error = file_io::writeAll(fd, bytes)) {
        throw FilesystemError("Cannot write", path, error);
    }
    if (const int error = file_io::syncFile(fd)) {
        throw FilesystemError("Cannot write", path, error);
    }
}

TempFile::TempFile(const std::string& pathTemplate) {
    RunTime::FileDescriptor file;
    if (const int error = createUnique(pathTemplate, file, path_)) {
        throw FilesystemError("mkstemp failed", pathTemplate, error);
    }
    descriptor_ = file.release();
    stream_ = std::make_shared<impl::OFstream>(descriptor_, boost::iostreams::close_handle);
}

TempFile::TempFile(const std::string& path, ExactName) : path_(path) {
    RunTime::FileDescriptor file;
    if (const int error = file_io::openFile(path, O_RDWR | O_CREAT | O_EXCL, 0600, file)) {
        throw FilesystemError("mkstemp failed", path, error);
    }
    descriptor_ = file.release();
    stream_ = std::make_shared<impl::OFstream>(descriptor_, boost::iostreams::close_handle);
}

TempFile::~TempFile() {
    try {
        close();
    } catch (...) {
        // A destructor must not throw; a failed close of a draft is reported
        // by whoever wrote it (writeDurably checks every step).
    }
    if (removeOnDestroy_) {
        file_io::unlinkFile(path_);
    }
    stream_.reset();
}

void TempFile::close() {
    if (stream_ && stream_->is_open()) {
        descriptor_ = -1;
        stream_->close();
    }
}

void TempFile::writeDurably(const std::string& bytes) {
    // The stream reports a failure without its cause; errno, cleared first,
    // holds the failed call's reason, or stays 0 when no call failed.
    errno = 0;
    try {
        stream_->exceptions(std::ios::failbit | std::ios::badbit);
        // Whatever went through stream() before goes first.
        stream_->flush();
    } catch (const std::ios_base::failure&) {
        throw FilesystemError("Cannot write", path_, errno);
    }
    writeAndSync(descriptor_, path_, bytes);
    errno = 0;
    try {
        close();
    } catch (const std::ios_base::failure&) {
        throw FilesystemError("Cannot write", path_, errno);
    }
}

}  // namespace key
}  // namespace kelmar
