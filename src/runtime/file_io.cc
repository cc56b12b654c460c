#include "runtime/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace RunTime {
namespace file_io {

namespace {

// open(2) and openat(2) are variadic in the C library; the table needs plain
// functions.
int systemOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int systemOpenat(int directory, const char* path, int flags, mode_t mode) {
    return ::openat(directory, path, flags, mode);
}

const SystemCalls kDefaultCalls = {
    systemOpen, systemOpenat, ::read,  ::write,   ::pwrite, ::fsync, ::rename,
    ::unlink,   ::unlinkat,   ::mkdir, ::fstatat, ::fstat,  ::pread,
};

SystemCalls& table() {
    static SystemCalls calls = kDefaultCalls;
    return calls;
}

// The errno of a call that returned -1, never 0 (a replaced call in a test
// might forget to set it).
int lastError() {
    return errno != 0 ? errno : EIO;
}

int openRetrying(int directory, const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = directory == AT_FDCWD
                 ? table().open(path.c_str(), flags | O_CLOEXEC, mode)
                 : table().openat(directory, path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int requireRegular(int fd) {
    struct stat status;
    if (table().fstat(fd, &status) != 0) {
        return lastError();
    }
    if (S_ISDIR(status.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(status.st_mode)) {
        return EINVAL;
    }
    return 0;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

bool isDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Hands every entry of an open directory but "." and ".." to `take`; takes
// ownership of `fd`.
template <typename Take>
int readEntries(int fd, Take take) {
    DirectoryStream stream(::fdopendir(fd));
    if (!stream) {
        const int error = lastError();
        ::close(fd);
        return error;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        if (!isDotEntry(entry->d_name)) {
            take(*entry);
        }
        errno = 0;
    }
    return errno;
}

// Reads the names of an open directory; takes ownership of `fd`.
int readNames(int fd, std::vector<std::string>& names) {
    names.clear();
    return readEntries(fd, [&](const dirent& entry) { names.emplace_back(entry.d_name); });
}

int fail(TreeFailure* failure, TreeFailure::Step step, const std::string& path, int error) {
    if (failure != nullptr) {
        failure->step = step;
        failure->path = path;
    }
    return error;
}

// Removes a tree depth first while holding one directory descriptor, however
// deep the tree: a descriptor per level would run out of descriptors long
// before an extracted archive runs out of levels, and full paths stop working
// past PATH_MAX. Each folder is entered by its name inside its parent and
// left through "..", which must be the folder it was entered from. Paths are
// only put together for a failure's report.
class TreeRemoval {
  public:
    TreeRemoval(const std::string& root, bool force, TreeFailure* failure)
        : root_(root), force_(force), failure_(failure) {}

    int run() {
        if (const int error = enter(AT_FDCWD, root_)) {
            return error;
        }
        while (levels_.size() > 1 || !emptied()) {
            if (const int error = emptied() ? leave() : removeNext()) {
                return error;
            }
        }
        current_.reset();
        if (table().unlinkat(AT_FDCWD, root_.c_str(), AT_REMOVEDIR) != 0) {
            return fail(TreeFailure::Step::RemoveDirectory, levels_.size() - 1, "", lastError());
        }
        return 0;
    }

  private:
    struct Level {
        std::string name;                // in its parent; the root's path for the root
        std::vector<std::string> names;  // its entries as listed on entering
        std::size_t next = 0;            // the first entry not yet removed
        dev_t device = 0;
        ino_t inode = 0;
    };

    bool emptied() const { return levels_.back().next == levels_.back().names.size(); }

    // The path of `name` inside the folder of level `depth` ("" for that
    // folder itself), for a failure's report.
    std::string pathOf(std::size_t depth, const std::string& name) const {
        std::string path = root_;
        for (std::size_t level = 1; level <= depth; ++level) {
            path = joinPath(path, levels_[level].name);
        }
        return name.empty() ? path : joinPath(path, name);
    }

    int fail(TreeFailure::Step step, std::size_t depth, const std::string& name, int error) const {
        return file_io::fail(failure_, step, failure_ != nullptr ? pathOf(depth, name) : "", error);
    }

    // Opens the folder `name` inside `parent`, lists it and makes it the
    // current level.
    int enter(int parent, const std::string& name) {
        const std::size_t depth = levels_.size();
        const auto failed = [&](int error) {
            return depth == 0 ? fail(TreeFailure::Step::List, 0, "", error)
                              : fail(TreeFailure::Step::List, depth - 1, name, error);
        };
        if (force_) {
            // A folder extracted without write or search permission for its
            // owner would keep its entries; opening it up is what force means.
            // Whether that failed shows in the open that follows.
            if (::fchmodat(parent, name.c_str(), S_IRWXU, 0) != 0) {
            }
        }
        FileDescriptor folder(openRetrying(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
        if (folder.get() < 0) {
            return failed(lastError());
        }
        Level level;
        level.name = name;
        struct stat status;
        if (table().fstat(folder.get(), &status) != 0) {
            return failed(lastError());
        }
        level.device = status.st_dev;
        level.inode = status.st_ino;
        const int listing = ::dup(folder.get());
        if (listing < 0) {
            return failed(lastError());
        }
        if (const int error = readNames(listing, level.names)) {
            return failed(error);
        }
        levels_.push_back(std::move(level));
        current_.reset(folder.release());
        return 0;
    }

    // Removes the next entry of the current folder, or enters it when it is
    // a folder itself.
    int removeNext() {
        Level& level = levels_.back();
        const std::string& name = level.names[level.next];
        const std::size_t depth = levels_.size() - 1;
        struct stat status;
        if (table().fstatat(current_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(TreeFailure::Step::Stat, depth, name, lastError());
        }
        if (S_ISDIR(status.st_mode)) {
            // Counted as done once entered: leaving removes it.
            ++level.next;
            return enter(current_.get(), name);
        }
        if (table().unlinkat(current_.get(), name.c_str(), 0) != 0) {
            return fail(TreeFailure::Step::RemoveFile, depth, name, lastError());
        }
        ++level.next;
        return 0;
    }

    // Goes back to the parent of the emptied current folder and removes it.
    int leave() {
        const std::size_t depth = levels_.size() - 1;
        FileDescriptor parent(openRetrying(current_.get(), "..", O_RDONLY | O_DIRECTORY, 0));
        if (parent.get() < 0) {
            return fail(TreeFailure::Step::List, depth - 1, "", lastError());
        }
        struct stat status;
        if (table().fstat(parent.get(), &status) != 0) {
            return fail(TreeFailure::Step::List, depth - 1, "", lastError());
        }
        const Level& above = levels_[depth - 1];
        if (status.st_dev != above.device || status.st_ino != above.inode) {
            // The folder was moved while it was being emptied: its new
            // surroundings are not this removal's to touch.
            return fail(TreeFailure::Step::List, depth - 1, "", ENOENT);
        }
        const std::string name = std::move(levels_.back().name);
        levels_.pop_back();
        current_.reset(parent.release());
        if (table().unlinkat(current_.get(), name.c_str(), AT_REMOVEDIR) != 0) {
            return fail(TreeFailure::Step::RemoveDirectory, depth - 1, name, lastError());
        }
        return 0;
    }

    const std::string& root_;
    const bool force_;
    TreeFailure* const failure_;
    std::vector<Level> levels_;
    FileDescriptor current_;
};

}  // namespace

SystemCalls& systemCalls() {
    return table();
}

const SystemCalls& defaultSystemCalls() {
    return kDefaultCalls;
}

ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& calls) : previous_(table()) {
    table() = calls;
}

ScopedSystemCalls::~ScopedSystemCalls() {
    table() = previous_;
}

int openFile(const std::string& path, int flags, mode_t mode, FileDescriptor& file,
             unsigned options) {
    if (options & kNoFollow) {
        flags |= O_NOFOLLOW;
    }
    const bool regularOnly = (options & kRegularOnly) != 0;
    // Without O_NONBLOCK the open of a FIFO would wait for a writer before the
    // type could be checked.
    const bool addNonblock = regularOnly && (flags & O_NONBLOCK) == 0;
    const int fd = openRetrying(AT_FDCWD, path, addNonblock ? flags | O_NONBLOCK : flags, mode);
    if (fd < 0) {
        return lastError();
    }
    FileDescriptor opened(fd);
    if (regularOnly) {
        if (const int error = requireRegular(fd)) {
            return error;
        }
        if (addNonblock && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            return lastError();
        }
    }
    file.reset(opened.release());
    return 0;
}

int readAll(int fd, std::string& bytes, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = table().read(fd, buffer, sizeof buffer);
        if (count == 0) {
            return 0;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        if (static_cast<std::size_t>(count) > limit - bytes.size()) {
            bytes.append(buffer, limit - bytes.size());
            return EFBIG;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

int readAt(int fd, off_t offset, std::size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = table().pread(fd, &bytes[done], size - done, offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            bytes.clear();
            return lastError();
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
        offset += count;
    }
    bytes.resize(done);
    return 0;
}

int readFile(const std::string& path, std::string& bytes, std::size_t limit, unsigned options) {
    FileDescriptor file;
    if (const int error = openFile(path, O_RDONLY, 0, file, options)) {
        return error;
    }
    // Directories open for reading; their read fails with EISDIR, which is
    // what callers already expect.
    bytes.clear();
    return readAll(file.get(), bytes, limit);
}

int writeSome(int fd, const void* data, std::size_t size, std::size_t& written) {
    ssize_t count;
    do {
        count = table().write(fd, data, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        written = 0;
        return lastError();
    }
    written = static_cast<std::size_t>(count);
    return 0;
}

int writeAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        std::size_t written = 0;
        if (const int error = writeSome(fd, next, size, written)) {
            return error;
        }
        if (written == 0) {
            return EIO;
        }
        next += written;
        size -= written;
    }
    return 0;
}

int writeAll(int fd, const std::string& bytes) {
    return writeAll(fd, bytes.data(), bytes.size());
}

int writeAllAt(int fd, const std::string& bytes, off_t offset) {
    const char* next = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t count = table().pwrite(fd, next, size, offset);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return lastError();
        }
        if (count == 0) {
            return EIO;
        }
        next += count;
        size -= static_cast<std::size_t>(count);
        offset += count;
    }
    return 0;
}

int writeAllSignalSafe(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t count = ::write(fd, data, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            return EIO;
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return 0;
}

int openFileSignalSafe(const char* path, int flags, mode_t mode, FileDescriptor& file) noexcept {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    file.reset(fd);
    return 0;
}

int copyAllSignalSafe(int from, int to) noexcept {
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(from, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count < 0 ? errno : 0;
        }
        if (const int error = writeAllSignalSafe(to, chunk, static_cast<std::size_t>(count))) {
            return error;
        }
    }
}

int syncFile(int fd) {
    return table().fsync(fd) == 0 ? 0 : lastError();
}

int syncDirectory(const std::string& directory) {
    FileDescriptor file;
    if (const int error = openFile(directory, O_RDONLY | O_DIRECTORY, 0, file)) {
        return error;
    }
    return syncFile(file.get());
}

int renameFile(const std::string& from, const std::string& to) {
    return table().rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
}

int unlinkFile(const std::string& path) {
    return table().unlink(path.c_str()) == 0 ? 0 : lastError();
}

int makeDirectory(const std::string& path, mode_t mode) {
    return table().mkdir(path.c_str(), mode) == 0 ? 0 : lastError();
}

int statPath(const std::string& path, struct stat& status, bool followLinks) {
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    return table().fstatat(AT_FDCWD, path.c_str(), &status, flags) == 0 ? 0 : lastError();
}

int statFile(int fd, struct stat& status) {
    return table().fstat(fd, &status) == 0 ? 0 : lastError();
}

int listDirectory(const std::string& directory, std::vector<std::string>& names) {
    const int fd = openRetrying(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        return lastError();
    }
    return readNames(fd, names);
}

int listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
    const int fd = openRetrying(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        return lastError();
    }
    entries.clear();
    return readEntries(fd, [&](const dirent& entry) {
        entries.push_back(DirectoryEntry{entry.d_name, entry.d_type});
    });
}

int removeTree(const std::string& path, bool force, TreeFailure* failure) {
    struct stat status;
    if (table().fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(failure, TreeFailure::Step::Stat, path, lastError());
    }
    if (!S_ISDIR(status.st_mode)) {
        if (table().unlinkat(AT_FDCWD, path.c_str(), 0) != 0) {
            return fail(failure, TreeFailure::Step::RemoveFile, path, lastError());
        }
        return 0;
    }
    return TreeRemoval(path, force, failure).run();
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace file_io
}  // namespace RunTime
