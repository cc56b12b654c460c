#include "frontend/intake/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <memory>
#include <vector>

#include "frontend/intake/archive_driver.h"
#include "frontend/intake/file_reader.h"
#include "frontend/intake/source_size.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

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

// Up to the first two entries of the folder open in `folder` other than "."
// and "..", listed through a descriptor of its own; `path` names the folder.
std::vector<std::string> firstEntries(int folder, const std::string& path) {
    const auto fail = [&](int error) {
        throwSystemError(error, "FindFirstFile(" + joinPath(path, "*.*") + ")", kFileDataLabel,
                         __LINE__);
    };
    const int listing =
        file_io::systemCalls().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listing < 0) {
        fail(errno);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(listing), ::closedir);
    if (!directory) {
        const int error = errno;
        ::close(listing);
        fail(error);
    }
    std::vector<std::string> names;
    while (names.size() < 2) {
        errno = 0;
        const struct dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) {
            if (errno != 0) {
                fail(errno);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

bool isFolder(int folder, const std::string& name) {
    struct stat status;
    const int result =
        file_io::systemCalls().fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    return result == 0 && S_ISDIR(status.st_mode);
}

[[noreturn]] void refuseMoreThanOne(int line) {
    throw vexception("The archive file contains more than one file and will be ignored.", "",
                     kFileDataLabel, line);
}

// The name of the one file in `folder`.
std::string singleFile(const RunTime::TemporaryFolder& folder) {
    const std::vector<std::string> names = firstEntries(folder.descriptor(), folder.path());
    if (names.empty()) {
        throw vexception("The empty archive will be ignored.", "", kFileDataLabel, __LINE__);
    }
    if (isFolder(folder.descriptor(), names.front()) || names.size() > 1) {
        refuseMoreThanOne(__LINE__);
    }
    return names.front();
}

RunTime::TemporaryFolder unpack(const std::string& path, const Driver& driver) {
    RunTime::TemporaryFolder folder = makeTemporaryFolder(path, randomUuid);
    try {
        driver.test();
    } catch (const DataLimitExceeded&) {
        RunTime::KeyData::refuseTooLarge(kUnpackLabel, __LINE__);
    } catch (const DriverError& error) {
        raiseArchiveError(error, invalidArchiveText(path), __LINE__);
    }
    try {
        driver.extractTo(folder.descriptor());
    } catch (const DataLimitExceeded&) {
        RunTime::KeyData::refuseTooLarge(kUnpackLabel, __LINE__);
    } catch (const NotOneFile&) {
        refuseMoreThanOne(__LINE__);
    } catch (const DriverError& error) {
        raiseArchiveError(error, "Unable to unpact archive " + path, __LINE__);
    }
    return folder;
}

ExtractedFile fileOf(const std::string& path, const Driver& driver) {
    ExtractedFile result;
    result.folder = unpack(path, driver);
    const std::string name = singleFile(result.folder);
    result.path = joinPath(result.folder.path(), name);
    // Extraction wrote no links, but the file is read as what it is, never
    // through a link, and from the folder that was made.
    result.data = RunTime::readFileIn(result.folder.descriptor(), name, result.path,
                                      RunTime::KeyData::kMaxSourceSize);
    return result;
}

}  // namespace

bool isArchive(const std::string& path, bool lookInside) {
    if (hasKnownExtension(path)) {
        return true;
    }
    return lookInside && Driver(path).content() != Content::Unknown;
}

bool isArchive(const std::string& path, const std::string& bytes) {
    return hasKnownExtension(path) || Driver(path, bytes).content() != Content::Unknown;
}

std::string randomUuid() {
    static boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

RunTime::TemporaryFolder makeTemporaryFolder(const std::string& path,
                                             const std::function<std::string()>& newUuid) {
    const std::string directory = RunTime::temporaryDirectory();
    for (int attempt = 0; attempt < kFolderNameTries; ++attempt) {
        const std::string name = "{" + newUuid() + "}";
        if (!nameExists(joinPath(directory, name))) {
            return RunTime::TemporaryFolder::create(directory, name);
        }
    }
    throw vexception(invalidArchiveText(path), "", kUnpackLabel, __LINE__);
}

RunTime::TemporaryFolder unpackTemporary(const std::string& path) {
    return unpack(path, Driver(path));
}

RunTime::TemporaryFolder unpackTemporary(const std::string& path, const std::string& bytes) {
    return unpack(path, Driver(path, bytes));
}

ExtractedFile fileData(const std::string& path) {
    return fileOf(path, Driver(path));
}

ExtractedFile fileData(const std::string& path, const std::string& bytes) {
    return fileOf(path, Driver(path, bytes));
}

}  // namespace Archive
