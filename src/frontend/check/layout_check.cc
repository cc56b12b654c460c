#include "frontend/check/layout_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace check {

namespace file_io = RunTime::file_io;
namespace files = kelmar::key::repository_files;

namespace {

// The magic without its line feed, as people read it.
std::string infoLine() {
    return std::string(files::kInfoMagic, files::kInfoMagicSize - 1);
}

// The first bytes of "info", which are all the commands look at; 0 or the
// errno. Only a regular file is read, and no further than the magic, so a
// FIFO or a huge file in its place costs nothing.
int readInfoStart(const std::string& path, std::string& start) {
    RunTime::FileDescriptor file;
    if (const int error = file_io::openFile(path, O_RDONLY, 0, file, file_io::kRegularOnly)) {
        return error;
    }
    return file_io::readAt(file.get(), 0, files::kInfoMagicSize, start);
}

void checkInfo(const std::string& repository, Problems& problems) {
    const std::string path = files::infoPath(repository);
    std::string start;
    if (const int error = readInfoStart(path, start)) {
        if (isDeniedToThisUser(error)) {
            problems.push_back(accessProblem(path, error));
            return;
        }
        problems.push_back({kind::kInfo,
                            "The file " + path + " cannot be read (" + systemErrorText(error) +
                                "), so every command refuses the repository: restore it; its "
                                "first line is " +
                                infoLine() + ".",
                            path});
        return;
    }
    if (start != files::kInfoMagic) {
        problems.push_back({kind::kInfo,
                            "The file " + path + " does not begin with the line " + infoLine() +
                                ", so every command refuses the repository: check that "
                                "PRODUCT_ROOT_D names the right product, or restore the file.",
                            path});
    }
}

// A folder the repository needs; `missingIsFine` for one it creates itself.
void checkFolder(const std::string& path, bool missingIsFine, Problems& problems) {
    struct stat status;
    const int error = file_io::statPath(path, status, true);
    if (error == ENOENT && missingIsFine) {
        return;
    }
    if (isDeniedToThisUser(error)) {
        problems.push_back(accessProblem(path, error));
    } else if (error == ENOENT) {
        problems.push_back({kind::kFolder,
                            "The folder " + path +
                                ", which the repository needs, is missing: create it (mkdir -m "
                                "755 " +
                                path + ").",
                            path});
    } else if (error != 0) {
        problems.push_back({kind::kFolder,
                            "The folder " + path + " cannot be reached (" + systemErrorText(error) +
                                "): make it reachable for the user who runs corvent.",
                            path});
    } else if (!S_ISDIR(status.st_mode)) {
        problems.push_back({kind::kFolder,
                            path +
                                " is not a folder, but the repository needs a folder of that "
                                "name: move it aside and create the folder (mkdir -m 755 " +
                                path + ").",
                            path});
    }
}

// The names in `folder` drawn from `nameTemplate`, sorted; none when the
// folder cannot be listed (the folder checks report that).
std::vector<std::string> drawnNames(const std::string& folder, const char* nameTemplate) {
    std::vector<std::string> names;
    std::vector<std::string> drawn;
    if (file_io::listDirectory(folder, names) == 0) {
        for (const std::string& name : names) {
            if (files::isDrawnFrom(name, nameTemplate)) {
                drawn.push_back(name);
            }
        }
    }
    std::sort(drawn.begin(), drawn.end());
    return drawn;
}

void checkInterruptedChange(const std::string& repository, Problems& problems) {
    const std::string path = files::intentPath(repository);
    struct stat status;
    const int error = file_io::statPath(path, status, false);
    if (error == ENOENT || error == ENOTDIR) {
        return;
    }
    if (isDeniedToThisUser(error)) {
        problems.push_back(accessProblem(path, error));
        return;
    }
    if (error != 0) {
        problems.push_back({kind::kInterruptedChange,
                            "Whether a change was interrupted cannot be told: " + path +
                                " cannot be reached (" + systemErrorText(error) +
                                "); run the check as a user who can read the repository.",
                            path});
        return;
    }
    problems.push_back(
        {kind::kInterruptedChange,
         "A change of the repository was interrupted (" + path +
             " records it): the next command that opens the repository (--install, "
             "--remove-additional, --fetch, --get-key-number) finishes or undoes it; other "
             "problems reported now may be part of it.",
         path});
}

}  // namespace

bool checkRepositoryFolder(const std::string& repository, Problems& problems) {
    struct stat status;
    if (const int error = file_io::statPath(repository, status, true)) {
        if (isDeniedToThisUser(error)) {
            problems.push_back(accessProblem(repository, error));
            return false;
        }
        problems.push_back({kind::kRepository,
                            "The repository folder " + repository + " cannot be reached (" +
                                systemErrorText(error) +
                                "): check PRODUCT_ROOT_D, or restore the repository.",
                            repository});
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        problems.push_back({kind::kRepository,
                            "The repository folder " + repository +
                                " is not a folder: check PRODUCT_ROOT_D, or restore the "
                                "repository.",
                            repository});
        return false;
    }
    return true;
}

void checkLayout(const std::string& repository, Problems& problems) {
    checkInfo(repository, problems);
    checkFolder(files::keysDirectory(repository), false, problems);
    checkFolder(files::backupDirectory(repository), false, problems);
    checkFolder(files::lockDirectory(repository), false, problems);
    checkFolder(files::restartDirectory(repository), false, problems);
    checkFolder(files::instancesDirectory(repository), true, problems);
}

void checkLeftovers(const std::string& repository, Problems& problems) {
    checkInterruptedChange(repository, problems);
    const struct {
        std::string folder;
        const char* nameTemplate;
    } kDrafts[] = {
        {repository, files::kRegistryTemplate},
        {files::lockDirectory(repository), files::kIntentTemplate},
        {files::instancesDirectory(repository), files::kInstanceDraftTemplate},
    };
    for (const auto& drafts : kDrafts) {
        for (const std::string& name : drawnNames(drafts.folder, drafts.nameTemplate)) {
            const std::string path = files::join(drafts.folder, name);
            problems.push_back({kind::kStrayTemporary,
                                path + " is a temporary file that a killed command left behind: "
                                       "the next command that changes the repository deletes it; "
                                       "you may delete it now.",
                                path});
        }
    }
}

}  // namespace check
