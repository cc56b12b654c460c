#pragma once
// Keys that arrive inside an archive: the archive must hold exactly one file.
// It is tested, then extracted into a fresh "{UUID}" folder in the temporary
// directory; the folder is owned by a TemporaryFolder, so it disappears with
// its content on every path, also when an error unwinds.

#include <functional>
#include <string>

#include "frontend/intake/temp_folder.h"

namespace Archive {

// Whether `path` is an archive: a known extension, or, with `lookInside`,
// content that is a real archive or a compressed stream.
bool isArchive(const std::string& path, bool lookInside);

// A new, empty "{UUID}" folder in the temporary directory for the archive at
// `path` (the path only appears in messages). Tries up to 15 fresh names.
// Raises "Archive <path> is invalid." when all exist, and the "makeDir"
// system error when the folder cannot be created.
// `newUuid` is the source of UUID texts; tests replace it.
RunTime::TemporaryFolder makeTemporaryFolder(const std::string& path,
                                             const std::function<std::string()>& newUuid);

// A fresh random UUID in its hyphenated text form.
std::string randomUuid();

// Tests the archive at `path` and extracts it into a new temporary folder.
// Raises the system error with code 1 and the archive library's text at
// "Archive <path> is invalid." when the test fails, or at "Unable to unpact
// archive <path>" when extraction fails (a failed write among them, with the
// system's reason); an archive that unpacks to more than a source may hold
// (RunTime::KeyData::kMaxSourceSize) is refused with
// kelmar::key::keyTooLargeText() as soon as either step gets there. The
// folder is gone by then.
RunTime::TemporaryFolder unpackTemporary(const std::string& path);

struct ExtractedFile {
    std::string data;                 // the bytes of the single file
    RunTime::TemporaryFolder folder;  // where it was extracted
    std::string path;                 // the extracted file
};

// The single file held by the archive at `path`.
// Raises "The empty archive will be ignored." for an archive without entries
// and "The archive file contains more than one file and will be ignored."
// for one holding a folder or several files (label "Archive::fileData"),
// besides the errors of unpackTemporary.
ExtractedFile fileData(const std::string& path);

}  // namespace Archive
