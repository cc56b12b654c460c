#include "frontend/intake/archive.h"

#include <sys/stat.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <vector>

#include "frontend/intake/archive_driver.h"
#include "frontend/intake/file_reader.h"
#include "frontend/intake/source_size.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"
#include "runtime/termination_cleanup.h"

namespace Archive {
namespace {

namespace file_io = RunTime::file_io;
using file_io::joinPath;

const char* const kUnpackLabel = "Archive::unpackTemporary";
const char* const kFileDataLabel = "Archive::fileData";
const int kFolderNameTries = 15;
// The code with which the archive steps report failure; the text is the
// archive library's, which says what was wrong with the archive.
const int kArchiveErrorCode = 1;

std::string invalidArchiveText(const std::string& path) {
    return "Archive " + path + " is invalid.";
}

// Only a name that is there counts as taken; any other trouble with the
// temporary directory is left for makeDir to report with its real cause.
bool nameExists(const std::string& path) {
    struct stat status;
    return file_io::statPath(path, status, false) == 0;
}

[[noreturn]] void raiseArchiveError(const DriverError& error, const std::string& callText,
                                    int line) {
    // Code 1 means "incorrect function" where these codes come from, not
    // EPERM, so the plain system error class is the right one here.
    throw vosexception(kArchiveErrorCode, error.what(), callText, kUnpackLabel, line);
}

// Up to the first two entries of `folder` other than "." and "..".
std::vector<std::string> firstEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (const int error = file_io::listDirectory(folder, names)) {
        throwSystemError(error, "FindFirstFile(" + joinPath(folder, "*.*") + ")", kFileDataLabel,
                         __LINE__);
    }
    if (names.size() > 2) {
        names.resize(2);
    }
    return names;
}

bool isFolder(const std::string& path) {
    struct stat status;
    return file_io::statPath(path, status, false) == 0 && S_ISDIR(status.st_mode);
}

// The path of the one file in `folder`.
std::string singleFile(const std::string& folder) {
    const std::vector<std::string> names = firstEntries(folder);
    if (names.empty()) {
        throw vexception("The empty archive will be ignored.", "", kFileDataLabel, __LINE__);
    }
    const std::string first = joinPath(folder, names.front());
    if (isFolder(first) || names.size() > 1) {
        throw vexception("The archive file contains more than one file and will be ignored.", "",
                         kFileDataLabel, __LINE__);
    }
    return first;
}

}  // namespace

bool isArchive(const std::string& path, bool lookInside) {
    if (hasKnownExtension(path)) {
        return true;
    }
    return lookInside && Driver(path).content() != Content::Unknown;
}

std::string randomUuid() {
    static boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

RunTime::TemporaryFolder makeTemporaryFolder(const std::string& path,
                                             const std::function<std::string()>& newUuid) {
    const std::string directory = RunTime::temporaryDirectory();
    for (int attempt = 0; attempt < kFolderNameTries; ++attempt) {
        const std::string folder = joinPath(directory, "{" + newUuid() + "}");
        if (!nameExists(folder)) {
            // A signal to end between the two steps would find the folder
            // made but not yet registered for removal.
            RunTime::DeferTerminationSignals defer;
            RunTime::makeDir(folder);
            return RunTime::TemporaryFolder(folder);
        }
    }
    throw vexception(invalidArchiveText(path), "", kUnpackLabel, __LINE__);
}

RunTime::TemporaryFolder unpackTemporary(const std::string& path) {
    const Driver driver(path);
    RunTime::TemporaryFolder folder = makeTemporaryFolder(path, randomUuid);
    try {
        driver.test();
    } catch (const DataLimitExceeded&) {
        RunTime::KeyData::refuseTooLarge(kUnpackLabel, __LINE__);
    } catch (const DriverError& error) {
        raiseArchiveError(error, invalidArchiveText(path), __LINE__);
    }
    try {
        driver.extractTo(folder.path());
    } catch (const DataLimitExceeded&) {
        RunTime::KeyData::refuseTooLarge(kUnpackLabel, __LINE__);
    } catch (const DriverError& error) {
        raiseArchiveError(error, "Unable to unpact archive " + path, __LINE__);
    }
    return folder;
}

ExtractedFile fileData(const std::string& path) {
    ExtractedFile result;
    result.folder = unpackTemporary(path);
    result.path = singleFile(result.folder.path());
    // Extraction wrote no links, but the file is read as what it is, never
    // through a link.
    result.data = RunTime::readWholeFile(result.path, RunTime::Links::Refuse,
                                         RunTime::KeyData::kMaxSourceSize);
    return result;
}

}  // namespace Archive
