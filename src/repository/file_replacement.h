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
// place. `replaced`, when given, is set once the new text is in place.
void replaceRegistry(const std::string& repository, const std::string& text,
                     bool* replaced = nullptr);

// The whole content of a repository file, which must be a regular file: a
// FIFO would block the open or the read, a device could be endless. Throws
// FilesystemError "Cannot open file" with the path and the errno of the open
// or the read (EISDIR for a directory, EINVAL for any other kind of file).
std::string readRepositoryFile(const std::string& path);

}  // namespace key
}  // namespace kelmar
