#include "repository/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <ios>

#include "key/filesystem_error.h"
#include "repository/repository_files.h"
#include "repository/temp_file.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace file_io = RunTime::file_io;

void syncDirectory(const std::string& directory) {
    if (const int error = file_io::syncDirectory(directory)) {
        throw FilesystemError("Cannot sync directory", directory, error);
    }
}

void replaceRegistry(const std::string& repository, const std::string& text, bool* replaced) {
    const std::string target = repository_files::registryPath(repository);
    TempFile draft(repository_files::registryTemplate(repository));
    draft.setRemoveOnDestroy(true);
    draft.writeDurably(text);
    // rename(2) replaces the old file atomically; deleting it first would
    // open a window without any registry document.
    if (const int error = file_io::renameFile(draft.path(), target)) {
        throw FilesystemError("Cannot replace file", target, error);
    }
    draft.setRemoveOnDestroy(false);
    if (replaced != nullptr) {
        *replaced = true;
    }
    syncDirectory(repository_files::parentOf(target));
}

std::string readRepositoryFile(const std::string& path) {
    std::string bytes;
    if (const int error =
            file_io::readFile(path, bytes, file_io::kNoSizeLimit, file_io::kRegularOnly)) {
        throw FilesystemError("Cannot open file", path, error);
    }
    return bytes;
}

}  // namespace key
}  // namespace kelmar
