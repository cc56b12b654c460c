/*
 * Looks over the repository folder without opening anything for writing. checkRepositoryFolder
 * decides whether anything more can be checked. checkLayout then reads the start of "info" and
 * stats each needed folder, and checkLeftovers reports a recorded interrupted change and the
 * temporary files the next change would delete. Each check appends to the shared Problems list
 * rather than stopping, so one run reports every fault it meets. A permission refusal met by a
 * user other than root becomes an access problem, because the commands run as root and would not
 * meet it.
 */
#include "frontend/check/layout_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "repository/change_intent.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace check {

namespace file_io = RunTime::file_io;
namespace files = kelmar::key::repository_files;

namespace {

// The magic without its line feed, as people read it.
std::string infoLine() {
    // The size counts the trailing line feed, so one byte less leaves the line as it is shown in
    // messages.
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
    // Reads no more than the magic's length from offset 0, so nothing after the first line is ever
    // looked at.
    return file_io::readAt(file.get(), 0, files::kInfoMagicSize, start);
}

void checkInfo(const std::string& repository, Problems& problems) {
    const std::string path = files::infoPath(repository);
    std::string start;
    if (const int error = readInfoStart(path, start)) {
        // A refusal to a user other than root is reported as a limit of that user, and the file's
        // content is not judged.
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
    // Exact comparison of the first bytes, line feed included: a shorter file or any other first
    // line fails it.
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
    // Only the folder the program creates itself may be absent; a non-folder or an unreachable
    // path under its name is still reported below.
    if (error == ENOENT && missingIsFine) {
        return;
    }
    // The permission case comes first, so that a refusal does not fall into the generic "cannot be
    // reached" branch.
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
        // Found, but a file or another kind of entry holds the folder's name.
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
    // A listing that fails leaves the result empty instead of reporting, because checkFolder
    // already reports that folder.
    if (file_io::listDirectory(folder, names) == 0) {
        for (const std::string& name : names) {
            if (files::isDrawnFrom(name, nameTemplate)) {
                drawn.push_back(name);
            }
        }
    }
    // Sorted so that the report order does not depend on the order of the listing.
    std::sort(drawn.begin(), drawn.end());
    return drawn;
}

// The temporary files the change record names that are there, sorted; none
// when there is no record or it cannot be read (checkInterruptedChange
// reports the record).
std::vector<std::string> recordedDrafts(const std::string& repository) {
    std::optional<kelmar::key::ChangeIntent> intent;
    try {
        intent = kelmar::key::readIntent(repository);
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> paths;
    // No record means no change is in progress, so no file counts as a draft.
    if (!intent) {
        return paths;
    }
    std::vector<std::string> drafts;
    if (!intent->registryDraft.empty()) {
        drafts.push_back(files::join(repository, intent->registryDraft));
    }
    for (const kelmar::key::ChangeIntent::FinishStep& step : intent->finish) {
        // An empty name means the step has no draft of its own, so it is skipped.
        if (!step.draft.empty()) {
            drafts.push_back(files::join(repository, step.draft));
        }
    }
    for (const std::string& path : drafts) {
        struct stat status;
        // A draft that the change already removed, or never wrote, fails the stat and is left out.
        if (file_io::statPath(path, status, false) == 0) {
            paths.push_back(path);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void checkInterruptedChange(const std::string& repository, Problems& problems) {
    const std::string path = files::intentPath(repository);
    struct stat status;
    const int error = file_io::statPath(path, status, false);
    // No record, or a path part that is not a folder (which checkFolder reports for "lock"), means
    // there is no interrupted change to report.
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
    // The record's presence alone is the problem; its content is not read here.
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
    // Something other than a folder under that name also ends the check, since every path below it
    // would fail.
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
    // These four pass false, so a missing one is reported together with the mkdir command that
    // restores it.
    checkFolder(files::keysDirectory(repository), false, problems);
    checkFolder(files::backupDirectory(repository), false, problems);
    checkFolder(files::lockDirectory(repository), false, problems);
    checkFolder(files::restartDirectory(repository), false, problems);
    checkFolder(files::instancesDirectory(repository), true, problems);
}

void checkLeftovers(const std::string& repository, Problems& problems) {
    checkInterruptedChange(repository, problems);
    // What the next change deletes: the temporary files the record names
    // (a "registryXXXXXXXX" it does not name may be someone's copy, and is
    // no concern of the check), and the record's own ones in "lock".
    std::vector<std::string> paths;
    // Drafts named by the record come first, then the record's own temporaries in "lock"; each
    // list is sorted on its own.
    for (const std::string& name : recordedDrafts(repository)) {
        paths.push_back(name);
    }
    const std::string lock = files::lockDirectory(repository);
    for (const std::string& name : drawnNames(lock, files::kIntentTemplate)) {
        paths.push_back(files::join(lock, name));
    }
    // Each path gets one stray-temporary problem; the check deletes none of them.
    for (const std::string& path : paths) {
        problems.push_back({kind::kStrayTemporary,
                            path + " is a temporary file that a killed command left behind: "
                                   "the next command that changes the repository deletes it; "
                                   "you may delete it now.",
                            path});
    }
}

}  // namespace check
