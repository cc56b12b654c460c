#include "handlers/handler_trust.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "runtime/file_descriptor.h"

namespace kelmar {
namespace key {
namespace {

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int kLinkLimit = 40;

std::string ownerName(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string("user ") + found->pw_name;
    }
    return "user ID " + std::to_string(uid);
}

// Who besides root and `runningUser` may change the file or folder whose
// status is `status`, as the rest of a reason ("belongs to ...", "can be
// written by ..."); empty when nobody may. `stickyCounts`: a folder with the
// sticky bit may be writable by others (they may add names, but not rename
// or remove what is not theirs).
std::string whoElseMayChange(const struct stat& status, uid_t runningUser, bool stickyCounts) {
    if (status.st_uid != 0 && status.st_uid != runningUser) {
        return "belongs to " + ownerName(status.st_uid);
    }
    if (stickyCounts && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0) {
        return std::string();
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        return "can be written by every user";
    }
    if ((status.st_mode & S_IWGRP) != 0) {
        return "can be written by its group";
    }
    return std::string();
}

std::string folderReason(const std::string& folder, const std::string& who) {
    return "the folder " + folder + " " + who;
}

std::string joined(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

// The names of `path` from its first to its last.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> names;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        if (slash > start) {
            names.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return names;
}

// Where the folder `path` really is, found as realpath finds it, one name at
// a time, and checked on the way: every folder passed through belongs to root
// or `runningUser` and is closed to writing by group and others unless it
// has the sticky bit, and so does every link met (a link in a folder that
// others may write to is only safe when it is not theirs). Returns nothing
// when the path leads nowhere (reason stays empty) or when something on the
// way could be changed by another user (reason says what).
std::optional<std::string> checkedFolder(const std::string& path, uid_t runningUser, int& linksLeft,
                                         std::string& reason) {
    std::vector<std::string> rest = components(path);
    std::reverse(rest.begin(), rest.end());  // the next name last
    std::string current = "/";
    if (path.empty() || path.front() != '/') {
        char* here = ::getcwd(nullptr, 0);
        if (here == nullptr) {
            return std::nullopt;
        }
        current = here;
        std::free(here);
    }
    struct stat status;
    if (::lstat(current.c_str(), &status) != 0) {
        return std::nullopt;
    }
    reason = whoElseMayChange(status, runningUser, true);
    if (!reason.empty()) {
        reason = folderReason(current, reason);
        return std::nullopt;
    }
    while (!rest.empty()) {
        const std::string name = rest.back();
        rest.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // Checked on the way down.
            const size_t slash = current.rfind('/');
            current = slash == 0 ? "/" : current.substr(0, slash);
            continue;
        }
        const std::string next = joined(current, name);
        if (::lstat(next.c_str(), &status) != 0) {
            return std::nullopt;
        }
        if (S_ISLNK(status.st_mode)) {
            if (status.st_uid != 0 && status.st_uid != runningUser) {
                reason = next + " belongs to " + ownerName(status.st_uid);
                return std::nullopt;
            }
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<size_t>(length) >= target.size() || --linksLeft < 0) {
                return std::nullopt;
            }
            const std::string text(target.data(), static_cast<size_t>(length));
            const std::vector<std::string> names = components(text);
            rest.insert(rest.end(), names.rbegin(), names.rend());
            if (text.front() == '/') {
                current = "/";
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            return std::nullopt;
        }
        reason = whoElseMayChange(status, runningUser, true);
        if (!reason.empty()) {
            reason = folderReason(next, reason);
            return std::nullopt;
        }
        current = next;
    }
    return current;
}

// `path` split into its folder and last name; the name is empty when there
// is none to take ("/", "x/", "x/..").
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") {
        name.clear();
    }
}

std::string readLink(int folder, const std::string& name) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return std::string();
    }
    return std::string(target.data(), static_cast<size_t>(length));
}

}  // namespace

std::string untrustedHandlerReason(const std::string& entry, uid_t runningUser) {
    // Each object is looked at through a descriptor of the folder that holds
    // it, so what is checked is what that folder holds. The program is then
    // started by its path, not by a descriptor: a script run from a
    // descriptor sees "/dev/fd/N" as its own name, and needs that descriptor
    // left open across the exec. By the rule above, nobody but root and the
    // running user can change anything the path goes through, so between
    // this check and the start it still leads to the file checked.
    int linksLeft = kLinkLimit;
    std::string path = entry;
    for (;;) {
        std::string folderPath;
        std::string name;
        splitPath(path, folderPath, name);
        std::string reason;
        const std::optional<std::string> folder =
            checkedFolder(folderPath, runningUser, linksLeft, reason);
        if (!folder || name.empty()) {
            // Something on the way another user could change; or it leads
            // nowhere, or to a folder ("x/", "x/.."), and cannot run: its
            // run fails as such.
            return reason;
        }
        RunTime::FileDescriptor folderFd(
            ::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        struct stat status;
        if (folderFd.get() < 0 || ::fstat(folderFd.get(), &status) != 0) {
            return std::string();
        }
        // The folder holding the program or a link to it: a sticky bit does
        // not help here, others could still add a name that is not there yet.
        std::string who = whoElseMayChange(status, runningUser, false);
        if (!who.empty()) {
            return folderReason(*folder, who);
        }
        if (::fstatat(folderFd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::string();
        }
        if (!S_ISLNK(status.st_mode)) {
            who = whoElseMayChange(status, runningUser, false);
            return who.empty() ? std::string() : joined(*folder, name) + " " + who;
        }
        // A link cannot be changed, only replaced in its folder (checked
        // above); what it leads to is checked next.
        const std::string target = readLink(folderFd.get(), name);
        if (target.empty() || --linksLeft < 0) {
            return std::string();  // too many links: the kernel refuses to run it
        }
        path = target.front() == '/' ? target : joined(*folder, target);
    }
}

}  // namespace key
}  // namespace kelmar
