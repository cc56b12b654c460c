#pragma once
// How the repository changes files without leaving half-written ones behind.
//
// New content is written to a fresh temporary file, synced, and renamed over
// the old name; the directory is synced after the rename. A rename replaces
// the target in one step, so at no instant is there no valid "registry.xml"
// and a crash leaves either the old or the new file. Which files go with a
// registry text, and in which order, is repository_change.h's business.
//
// REQUIRES for all of these: the caller holds the repository lock exclusive.

#include <cstddef>
#include <string>

namespace kelmar {
namespace key {

// fsync of a directory, making renames and creations inside it durable.
// Throws FilesystemError "Cannot sync directory" with the path and errno.
void syncDirectory(const std::string& directory);

// Replaces "<repository>/registry.xml" with `text` through a temporary
// "registryXXXXXXXX". Throws FilesystemError "mkstemp failed", "Cannot write"
// (temporary path, errno) or "Cannot replace file" (path of registry.xml,
// errno), after each of which the temporary file is deleted and registry.xml
// is as it was; or "Cannot sync directory" once the new registry.xml is in
// place. `replaced`, when given, is set once the new text is in place. A
// text longer than kMaxRegistrySize is refused first (see
// requireReadableRegistry).
void replaceRegistry(const std::string& repository, const std::string& text,
                     bool* replaced = nullptr);

// As replaceRegistry, through the temporary file `draftName` (a name drawn
// from "registryXXXXXXXX" that the change record named before), created
// O_CREAT|O_EXCL with mode 0600: recovery deletes a draft only when a record
// names it, so that a file an operator keeps beside registry.xml under a
// name of the same shape is never taken for one.
void replaceRegistryThrough(const std::string& repository, const std::string& draftName,
                            const std::string& text, bool* replaced = nullptr);

// Throws FilesystemError fileTooLargeText(kMaxRegistrySize) with the path of
// registry.xml and EFBIG when `text` is longer than the bound every command
// reads registry.xml up to: written, it would stop every later command.
void requireReadableRegistry(const std::string& repository, const std::string& text);

// Reads the regular file at `path` into `bytes` (replaced), no more than
// `limit` bytes of it. Returns 0 or the errno: that of the open or the read,
// EISDIR for a directory, EINVAL for any other kind of file (never opened so
// as to block), EFBIG when the file holds more than `limit` bytes, which is
// told from its size before anything is read where the size says so.
int readBoundedFile(const std::string& path, std::size_t limit, std::string& bytes);

// The content of a repository file, which must be a regular file: a FIFO
// would block the open or the read, a device could be endless. Throws
// FilesystemError "Cannot open file" with the path and the errno of the open
// or the read (EISDIR for a directory, EINVAL for any other kind of file),
// and FilesystemError fileTooLargeText(limit) with the path and EFBIG for a
// file of more than `limit` bytes.
std::string readRepositoryFile(const std::string& path, std::size_t limit);

// The first `size` bytes of a repository file (all of it when it is
// shorter), for a file of which nothing further matters. Throws as
// readRepositoryFile, never for the file's size.
std::string readRepositoryFileStart(const std::string& path, std::size_t size);

}  // namespace key
}  // namespace kelmar
