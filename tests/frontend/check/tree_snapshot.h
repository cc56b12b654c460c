#pragma once
// Everything of a directory tree that a program could change: for every
// entry below the root its type, permission bits, link count, modification
// time, and the bytes of a file or the target of a link. Two equal
// snapshots mean nothing was created, deleted, written, truncated or
// touched in between. Read with plain system calls; special files are
// never opened, so a FIFO in the tree cannot block the snapshot.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace check_test {

struct EntryState {
    mode_t mode = 0;
    nlink_t links = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    std::string content;  // a regular file's bytes, a link's target

    bool operator==(const EntryState& other) const {
        return mode == other.mode && links == other.links &&
               modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds && content == other.content;
    }
};

using TreeSnapshot = std::map<std::string, EntryState>;

inline std::string readRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Unreadable to this user: its size and time still tell a change.
        return "<unreadable>";
    }
    std::string bytes;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

inline void snapshotInto(const std::string& path, const std::string& relative, TreeSnapshot& tree) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
    }
    EntryState& state = tree[relative];
    state.mode = status.st_mode;
    state.links = status.st_nlink;
    state.modifiedSeconds = status.st_mtim.tv_sec;
    state.modifiedNanoseconds = status.st_mtim.tv_nsec;
    if (S_ISREG(status.st_mode)) {
        state.content = readRegularFile(path);
    } else if (S_ISLNK(status.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        state.content.assign(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    } else if (S_ISDIR(status.st_mode)) {
        DIR* stream = ::opendir(path.c_str());
        if (stream == nullptr) {
            return;
        }
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                snapshotInto(path + "/" + name, relative + "/" + name, tree);
            }
        }
        ::closedir(stream);
    }
}

// The tree below `root`, `root` itself included as "".
inline TreeSnapshot snapshotTree(const std::string& root) {
    TreeSnapshot tree;
    snapshotInto(root, "", tree);
    return tree;
}

// The paths whose state differs between `before` and `after`, for a
// failure message.
inline std::string changedPaths(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string changed;
    for (const auto& [path, state] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            changed += " -" + path;
        } else if (!(found->second == state)) {
            changed += " ~" + path;
        }
    }
    for (const auto& entry : after) {
        if (before.count(entry.first) == 0) {
            changed += " +" + entry.first;
        }
    }
    return changed;
}

}  // namespace check_test
