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

void writeSmallFile(const std::string& path, const std::string& bytes) {
    RunTime::FileDescriptor file;
    // Callers catch the stream exception; the mode is a stream's, 0666 less
    // the umask.
    if (file_io::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, file) != 0 ||
        file_io::writeAll(file.get(), bytes) != 0 || ::close(file.release()) != 0) {
        throw std::ios_base::failure("basic_ios::clear");
    }
}

}  // namespace key
}  // namespace kelmar
