#pragma once
// How the repository changes files without leaving half-written ones behind.
//
// New content is written to a fresh temporary file, synced, and renamed over
// the old name; the directory is synced after the rename. A rename replaces
// the target in one step, so at no instant is there no valid "registry.xml"
// and a crash leaves either the old or the new file. Key files are written
// and synced before the registry that names them, so a registry on disk
// never names a key file that is not there yet.
//
// REQUIRES for all of these: the caller holds the repository lock exclusive.

#include <optional>
#include <string>

namespace kelmar {
namespace key {

// fsync of a directory, making renames and creations inside it durable.
// Throws FilesystemError "Cannot sync directory" with the path and errno.
void syncDirectory(const std::string& directory);

// For syncs nobody checks: a failure to sync must not turn an operation
// whose own failure is passed over into an error.
void trySyncDirectory(const std::string& directory) noexcept;

// Replaces "<repository>/registry.xml" with `text` through a temporary
// "registryXXXXXXXX". Throws FilesystemError "mkstemp failed", "Cannot write"
// (temporary path, no errno) or "Cannot replace file" (path of registry.xml,
// errno); on every failure the temporary file is deleted and registry.xml is
// left as it was.
void replaceRegistry(const std::string& repository, const std::string& text);

// Stores `bytes` as a new, synced "keys/keyXXXXXXXX" and returns its file
// name (without directory). Throws "mkstemp failed" or "Cannot write"; a file
// that could not be written completely is deleted.
std::string storeKeyFile(const std::string& repository, const std::string& bytes);

struct BackupMove {
    std::string name;  // file name inside "backup"
    std::string path;  // where the key file is now, when it moved
    bool moved;        // false when there was no file to move
};

// Reserves a fresh "backup/keyXXXXXXXX" and moves `keyFile` there. With no
// `keyFile` (its name was not a plain file name) or no file by that name only
// a name is drawn and nothing is left behind in "backup". A move that fails
// for any other reason throws FilesystemError "Cannot move file": the key
// would otherwise stay in "keys" and be installed again by the next load,
// though the command that took it out reported success. Throws
// FilesystemError "mkstemp failed" when no name can be reserved.
BackupMove moveIntoBackup(const std::string& repository, const std::optional<std::string>& keyFile);

// Writes a small file (an instance ID) in place, creating or truncating it.
// Failures raise std::ios_base::failure.
void writeSmallFile(const std::string& path, const std::string& bytes);

}  // namespace key
}  // namespace kelmar
