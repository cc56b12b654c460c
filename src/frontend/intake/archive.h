#pragma once
// Keys that arrive inside an archive: the archive must hold exactly one file.
// It is tested, then extracted into a fresh "{UUID}" folder in the temporary
// directory; the folder is owned by a TemporaryFolder, so it disappears with
// its content on every path, also when an error unwinds, and it is reached
// only through the descriptor of the folder that was made.
//
// An archive that came through a pipe has been read already and cannot be
// read again: the forms taking `bytes` answer every question from those.

#include <functional>
#include <string>

#include "frontend/intake/temp_folder.h"

namespace Archive {

// Whether `path` is an archive: a known extension, or, with `lookInside`,
// content that is a real archive or a compressed stream.
bool isArchive(const std::string& path, bool lookInside);
// The same with the look-inside flag set, for content already read.
bool isArchive(const std::string& path, const std::string& bytes);

// A new, empty "{UUID}" folder in the temporary directory for the archive at
// `path` (the path only appears in messages). Tries up to 15 fresh names.
// Raises "Archive <path> is invalid." when all exist, the "makeDir" system
// error when the folder cannot be created, and the refusals of
// RunTime::TemporaryFolder::create (a temporary directory that other users
// could change, a folder replaced before use).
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
// kelmar::key::keyTooLargeText() as soon as either step gets there, and one
// that holds a folder or a second file with "The archive file contains more
// than one file and will be ignored." (label "Archive::fileData") at that
// entry, before writing it. The folder is gone by then.
RunTime::TemporaryFolder unpackTemporary(const std::string& path);
// The same for an archive already read into `bytes`; `path` names it.
RunTime::TemporaryFolder unpackTemporary(const std::string& path, const std::string& bytes);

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
// The same for an archive already read into `bytes`; `path` names it.
ExtractedFile fileData(const std::string& path, const std::string& bytes);

}  // namespace Archive
