#pragma once
// "instances/<key ID>": the instance ID of an installed key that is issued
// for several instances. The file holds the ID's bytes and nothing else.
//
// Key IDs come from key documents; a key ID that is not a plain file name
// has no instance file (it is never joined to the directory).

#include <optional>
#include <string>
#include <unordered_set>

namespace kelmar {
namespace key {

// True when anything (file, directory, ...) exists under the key's name.
// Throws FilesystemError "Cannot open file" with the path and errno when
// that cannot be told (a failure other than the name's absence).
bool instanceFileExists(const std::string& repository, const std::string& keyId);

// instanceFileExists for every key of one load, from one listing of
// "instances" instead of one lookup per key: a name the listing lacks has no
// file, a name it holds is looked up as instanceFileExists does. Where the
// folder cannot be listed, or listed but not searched (where a lookup would
// fail), every name is looked up.
class InstanceFileNames {
  public:
    explicit InstanceFileNames(const std::string& repository);

    bool exists(const std::string& keyId) const;

  private:
    std::string repository_;
    std::optional<std::unordered_set<std::string>> names_;
};

// The whole content. Throws FilesystemError "Cannot open file" with the path
// and errno when the file cannot be read or is not a regular file (EISDIR
// for a directory, EINVAL for a FIFO, socket or device), and FilesystemError
// fileTooLargeText(kMaxInstanceFileSize) with EFBIG for a file past that
// bound (read_bounds.h).
std::string readInstanceFile(const std::string& path);

// Replaces the key's instance file with `instanceId` through a synced
// temporary file renamed into place, so a crash leaves the old content or
// the new, never a truncated one. Throws FilesystemError ("mkstemp failed",
// "Cannot write", "Cannot replace file"); a key ID that is not a plain file
// name is FilesystemError "Cannot replace file" with errno EINVAL.
// `draftName`, when not empty, is the temporary file's name in "instances"
// (drawn from ".instanceXXXXXXXX" and recorded before): a file left under it
// by an earlier attempt is deleted first.
void writeInstanceFile(const std::string& repository, const std::string& keyId,
                       const std::string& instanceId, const std::string& draftName = "");

// Deletes the key's instance file; a missing file or a failure is ignored.
void removeInstanceFile(const std::string& repository, const std::string& keyId);

}  // namespace key
}  // namespace kelmar
