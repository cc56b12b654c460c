#pragma once
// "instances/<key ID>": the instance ID of an installed key that is issued
// for several instances. The file holds the ID's bytes and nothing else.
//
// Key IDs come from key documents; a key ID that is not a plain file name
// has no instance file (it is never joined to the directory).

#include <optional>
#include <string>

namespace kelmar {
namespace key {

// True when anything (file, directory, ...) exists under the key's name.
// Throws FilesystemError "Cannot open file" with the path and errno when
// that cannot be told (a failure other than the name's absence).
bool instanceFileExists(const std::string& repository, const std::string& keyId);

// The whole content. Throws FilesystemError "Cannot open file" with the path
// and errno when the file cannot be read or is not a regular file (EISDIR
// for a directory, EINVAL for a FIFO, socket or device).
std::string readInstanceFile(const std::string& path);

// Replaces the key's instance file with `instanceId` through a synced
// temporary file renamed into place, so a crash leaves the old content or
// the new, never a truncated one. Throws FilesystemError ("mkstemp failed",
// "Cannot write", "Cannot replace file"); a key ID that is not a plain file
// name is FilesystemError "Cannot replace file" with errno EINVAL.
void writeInstanceFile(const std::string& repository, const std::string& keyId,
                       const std::string& instanceId);

// Deletes the key's instance file; a missing file or a failure is ignored.
void removeInstanceFile(const std::string& repository, const std::string& keyId);

}  // namespace key
}  // namespace kelmar
