/*
 * Reads, tests, writes and removes a key's instance file in the repository's instances directory.
 * Each entry point gets the path from repository_files::instancePath; a key ID with no path counts
 * as having no file, and a write refuses it with EINVAL. InstanceFileNames lists the directory
 * once so that exists() can answer unlisted names without a lookup.
 */
#include "repository/instance_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "key/filesystem_error.h"
#include "repository/file_replacement.h"
#include "repository/read_bounds.h"
#include "repository/repository_files.h"
#include "repository/temp_file.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace file_io = RunTime::file_io;

bool instanceFileExists(const std::string& repository, const std::string& keyId) {
    const std::optional<std::string> path = repository_files::instancePath(repository, keyId);
    if (!path) {
        return false;
    }
    struct stat status;
    const int error = file_io::statPath(*path, status, false);
    // ENOENT and ENOTDIR both mean nothing is at the name, so they give false instead of an
    // exception.
    if (error != 0 && error != ENOENT && error != ENOTDIR) {
        throw FilesystemError("Cannot open file", *path, error);
    }
    return error == 0;
}

InstanceFileNames::InstanceFileNames(const std::string& repository) : repository_(repository) {
    const std::string directory = repository_files::instancesDirectory(repository);
    std::vector<std::string> names;
    // The set is kept only when the listing succeeds and the directory is searchable; otherwise
    // names_ stays empty and exists() looks up every key.
    if (file_io::listDirectory(directory, names) == 0 &&
        ::euidaccess(directory.c_str(), X_OK) == 0) {
        names_.emplace(std::make_move_iterator(names.begin()),
                       std::make_move_iterator(names.end()));
    }
}

bool InstanceFileNames::exists(const std::string& keyId) const {
    // A listed name still goes through instanceFileExists, which can throw.
    if (names_ && names_->count(keyId) == 0) {
        return false;
    }
    return instanceFileExists(repository_, keyId);
}

std::string readInstanceFile(const std::string& path) {
    // Anything that exists under the key's name counts as its instance file,
    // so this is where a FIFO or device in its place is refused.
    return readRepositoryFile(path, kMaxInstanceFileSize);
}

namespace {

TempFile makeDraft(const std::string& repository, const std::string& draftName) {
    if (draftName.empty()) {
        return TempFile(repository_files::instanceDraftTemplate(repository));
    }
    const std::string path =
        repository_files::join(repository_files::instancesDirectory(repository), draftName);
    // A stale file under the recorded name is deleted so that exact name is free for the new
    // draft; ENOENT just means there was none.
    const int error = file_io::unlinkFile(path);
    if (error != 0 && error != ENOENT) {
        throw FilesystemError("Cannot remove file", path, error);
    }
    return TempFile(path, TempFile::kExactName);
}

}  // namespace

void writeInstanceFile(const std::string& repository, const std::string& keyId,
                       const std::string& instanceId, const std::string& draftName) {
    const std::string directory = repository_files::instancesDirectory(repository);
    const std::optional<std::string> target = repository_files::instancePath(repository, keyId);
    if (!target) {
        throw FilesystemError("Cannot replace file", repository_files::join(directory, keyId),
                              EINVAL);
    }
    TempFile draft = makeDraft(repository, draftName);
    draft.setRemoveOnDestroy(true);
    draft.writeDurably(instanceId);
    if (const int error = file_io::renameFile(draft.path(), *target)) {
        throw FilesystemError("Cannot replace file", *target, error);
    }
    // Until the rename succeeds, a throw deletes the draft; after it, the draft is the instance
    // file and must stay.
    draft.setRemoveOnDestroy(false);
    // Syncing the directory makes the rename itself durable, not only the draft's content.
    syncDirectory(directory);
}

void removeInstanceFile(const std::string& repository, const std::string& keyId) {
    if (const std::optional<std::string> path = repository_files::instancePath(repository, keyId)) {
        file_io::unlinkFile(*path);
    }
}

}  // namespace key
}  // namespace kelmar
