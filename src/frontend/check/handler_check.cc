#include "frontend/check/handler_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "handlers/handler_entries.h"
#include "handlers/handler_trust.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace check {

namespace file_io = RunTime::file_io;
namespace files = kelmar::key::repository_files;

namespace {

const char kFix[] = "make it the product's handler program, or move it out of the restart folder";

bool isExecutable(const struct stat& status) {
    return (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The first bytes of the file, or nothing when it cannot be read (the check
// may run as a user who cannot read it; the handlers run as root).
std::optional<std::string> headOf(const std::string& path) {
    RunTime::FileDescriptor file;
    std::string head;
    if (file_io::openFile(path, O_RDONLY, 0, file, file_io::kRegularOnly) != 0 ||
        file_io::readAt(file.get(), 0, 256, head) != 0) {
        return std::nullopt;
    }
    return head;
}

// Why the script whose first line is in `head` would not start; empty when
// it would.
std::string interpreterProblem(const std::string& head) {
    const std::size_t start = head.find_first_not_of(" \t", 2);
    if (start == std::string::npos || head[start] == '\n' || head[start] == '\r') {
        return "starts with a \"#!\" line that names no interpreter";
    }
    const std::size_t end = head.find_first_of(" \t\r\n", start);
    const std::string interpreter =
        head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    struct stat status;
    if (const int error = file_io::statPath(interpreter, status, true)) {
        return "names the interpreter " + interpreter + ", which cannot be reached (" +
               systemErrorText(error) + ")";
    }
    if (!S_ISREG(status.st_mode) || !isExecutable(status)) {
        return "names the interpreter " + interpreter + ", which is not an executable file";
    }
    return std::string();
}

// Why the executable regular file at `path` would not start: the handlers
// are started directly, never through a shell, so the system must know the
// file's format.
std::string formatProblem(const std::string& path) {
    const std::optional<std::string> head = headOf(path);
    if (!head || head->compare(0, 4,
                               "\x7f"
                               "ELF") == 0) {
        return std::string();
    }
    if (head->compare(0, 2, "#!") == 0) {
        return interpreterProblem(*head);
    }
    return "is neither a compiled program nor a script that starts with a \"#!\" line";
}

// Why the entry at `path`, whose status (links followed) is `status`,
// cannot run; empty when it can.
std::string entryProblem(const std::string& path, const struct stat& status) {
    if (S_ISDIR(status.st_mode)) {
        return "is a folder, not a program";
    }
    if (!S_ISREG(status.st_mode)) {
        return "is not a regular file";
    }
    if (!isExecutable(status)) {
        return "is not executable (chmod 755 makes it so)";
    }
    return formatProblem(path);
}

void checkEntry(const std::string& path, Problems& problems) {
    // The user running the check stands for the one running the commands,
    // as when both are root.
    const std::string untrusted = kelmar::key::untrustedHandlerReason(path, ::geteuid());
    if (!untrusted.empty()) {
        problems.push_back({kind::kHandlerUnsafe,
                            "The product handler " + path + " is not run, because " + untrusted +
                                ", and a handler runs as root only when no other user can change "
                                "it: give the file and its folders to root (chown root) and take "
                                "write access from group and others (chmod go-w).",
                            path});
        return;
    }
    struct stat status;
    int error = file_io::statPath(path, status, false);
    const bool link = error == 0 && S_ISLNK(status.st_mode);
    if (link) {
        error = file_io::statPath(path, status, true);
    }
    std::string problem;
    if (isDeniedToThisUser(error)) {
        problems.push_back(accessProblem(path, error));
        return;
    }
    if (error != 0) {
        problem = (link ? "is a symbolic link to nothing (" : "cannot be reached (") +
                  systemErrorText(error) + ")";
    } else {
        problem = entryProblem(path, status);
    }
    if (!problem.empty()) {
        problems.push_back({kind::kHandlerNotRunnable,
                            "The product handler " + path + " " + problem +
                                ", so it fails after every install and removal: " + kFix + ".",
                            path});
    }
}

}  // namespace

void checkHandlers(const std::string& repository, Problems& problems) {
    const std::string directory = files::restartDirectory(repository);
    std::vector<std::string> names;
    if (const int error = file_io::listDirectory(directory, names)) {
        // A missing folder is the layout check's.
        if (isDeniedToThisUser(error)) {
            problems.push_back(accessProblem(directory, error));
        } else if (error != ENOENT && error != ENOTDIR) {
            problems.push_back({kind::kFolder,
                                "The folder " + directory + " cannot be listed (" +
                                    systemErrorText(error) +
                                    "), so every install and removal fails after its change: "
                                    "make it readable for the user who runs corvent.",
                                directory});
        }
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (kelmar::key::isLeftoverName(name)) {
            continue;
        }
        checkEntry(files::join(directory, name), problems);
    }
}

}  // namespace check
