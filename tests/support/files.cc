/*
 * Whole-file and directory helpers for tests, built on raw POSIX calls rather than any runtime
 * wrapper. Every failure that matters goes through fail, which throws std::runtime_error carrying
 * the action, the path and the strerror text of a saved errno. readFile builds on
 * readFileIfExists, which drains the descriptor through readAll, and removeTree recurses through
 * listDirectory. The query helpers exists, isDirectory and listDirectory report problems as false
 * or an empty list instead of throwing.
 */
#include "support/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

// Callers pass an errno saved before any close, since close may overwrite it; fail("cannot open",
// "/tmp/x", ENOENT) throws "cannot open /tmp/x: No such file or directory".
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// Reads all of `fd`; returns 0 or the errno of the failed read.
int readAll(int fd, std::string& out) {
    // Content of any length is appended to `out` one buffer-full at a time.
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read of zero bytes means end of file, the only way the loop succeeds.
        if (count == 0) {
            return 0;
        }
        if (count < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) {
                continue;
            }
            // Bytes read before the failure stay in `out`.
            return errno;
        }
        out.append(buffer, static_cast<size_t>(count));
    }
}

}  // namespace

void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    // O_TRUNC discards any old content; O_CLOEXEC keeps the descriptor out of programs started by
    // exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        fail("cannot create", path, errno);
    }
    size_t done = 0;
    // write may accept fewer bytes than asked, so `done` advances until all are written, for
    // example 100 bytes taken as 60 and then 40.
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            // errno is saved before close can change it.
            const int error = errno;
            ::close(fd);
            fail("cannot write", path, error);
        }
        done += static_cast<size_t>(count);
    }
    // The file may have existed with other permissions, and the umask trims
    // the mode of a new one.
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot change the mode of", path, error);
    }
    // A failing close can report a delayed write error, so it is checked too.
    if (::close(fd) != 0) {
        fail("cannot close", path, errno);
    }
}

// Only ENOENT counts as absence; any other open error, such as EACCES, throws.
std::optional<std::string> readFileIfExists(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail("cannot open", path, errno);
    }
    std::string content;
    const int error = readAll(fd, content);
    ::close(fd);
    if (error != 0) {
        fail("cannot read", path, error);
    }
    return content;
}

// Absence becomes an ENOENT error here, so the message matches that of a failed open.
std::string readFile(const std::string& path) {
    std::optional<std::string> content = readFileIfExists(path);
    if (!content) {
        fail("cannot open", path, ENOENT);
    }
    return *content;
}

bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> listDirectory(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        // A missing or unreadable directory gives an empty list, not an error.
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // readdir order depends on the file system; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

void makeSymlink(const std::string& target, const std::string& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        fail("cannot create symbolic link", link, errno);
    }
}

void makeDirectories(const std::string& path) {
    // The search starts at index 1 so a leading '/' gives no empty prefix; "/a/b" tries "/a", then
    // "/a/b" once find returns npos and substr takes the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // EEXIST is tolerated for every prefix, so an existing file at the full path passes the
        // loop and is caught by the stat below as ENOTDIR.
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            fail("cannot create directory", prefix, errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        fail("cannot create directory", path, ENOTDIR);
    }
}

void removeTree(const std::string& path) {
    struct stat status;
    // lstat, so a symbolic link is unlinked itself and never followed into the tree it points to.
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    // A test may have taken the permissions away to provoke a failure.
    ::chmod(path.c_str(), 0700);
    // Children go first, since rmdir removes only an empty directory.
    for (const std::string& name : listDirectory(path)) {
        removeTree(path + "/" + name);
    }
    ::rmdir(path.c_str());
}

std::string testData(const std::string& relative) {
    // CORVENT_TEST_DATA must be defined as a string literal when this file is compiled.
    return std::string(CORVENT_TEST_DATA) + "/" + relative;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    // getline splits at line feeds, so "a\nb\n" and "a\nb" both give {"a", "b"}, and an empty text
    // gives no lines.
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

}  // namespace test_support
