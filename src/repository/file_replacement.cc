/*
 * Publishes a new registry text and reads repository files within size bounds. Both replace
 * functions refuse a text over kMaxRegistrySize, write it durably to a TempFile, and hand it to
 * publishRegistry, which renames it over registry.xml and syncs the directory. They differ only in
 * whether the temporary name is drawn fresh or taken exactly as the change record gives it.
 * readBoundedFile reports errno values, readRepositoryFile turns them into FilesystemError, and
 * readRepositoryFileStart reads a prefix with no size check.
 */
#include "repository/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <ios>

#include "key/filesystem_error.h"
#include "repository/read_bounds.h"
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

void requireReadableRegistry(const std::string& repository, const std::string& text) {
    // The check runs before any file is created, so a refused text leaves nothing behind.
    if (text.size() > kMaxRegistrySize) {
        throw FilesystemError(fileTooLargeText(kMaxRegistrySize),
                              repository_files::registryPath(repository), EFBIG);
    }
}

namespace {

// Moves the written and synced `draft` over registry.xml.
void publishRegistry(const std::string& repository, TempFile& draft, bool* replaced) {
    const std::string target = repository_files::registryPath(repository);
    // rename(2) replaces the old file atomically; deleting it first would
    // open a window without any registry document.
    if (const int error = file_io::renameFile(draft.path(), target)) {
        throw FilesystemError("Cannot replace file", target, error);
    }
    // The text is in place now, so the TempFile must stop cleaning up. *replaced is set before the
    // directory sync, so a caller learns of the new registry.xml even when that sync throws.
    draft.setRemoveOnDestroy(false);
    if (replaced != nullptr) {
        *replaced = true;
    }
    syncDirectory(repository_files::parentOf(target));
}

}  // namespace

void replaceRegistry(const std::string& repository, const std::string& text, bool* replaced) {
    requireReadableRegistry(repository, text);
    TempFile draft(repository_files::registryTemplate(repository));
    draft.setRemoveOnDestroy(true);
    draft.writeDurably(text);
    publishRegistry(repository, draft, replaced);
}

void replaceRegistryThrough(const std::string& repository, const std::string& draftName,
                            const std::string& text, bool* replaced) {
    requireReadableRegistry(repository, text);
    // kExactName uses draftName as given instead of drawing a new name, so the file created is the
    // one the change record names.
    TempFile draft(repository_files::join(repository, draftName), TempFile::kExactName);
    draft.setRemoveOnDestroy(true);
    draft.writeDurably(text);
    publishRegistry(repository, draft, replaced);
}

int readBoundedFile(const std::string& path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    RunTime::FileDescriptor file;
    if (const int error = file_io::openFile(path, O_RDONLY, 0, file, file_io::kRegularOnly)) {
        return error;
    }
    // The size settles most cases without a read; the bounded read still
    // stops a file that grows while it is read.
    struct stat status;
    // A failed stat or a negative st_size skips this shortcut and leaves the decision to the
    // bounded read; with limit 1000, a file of 1500 bytes returns EFBIG without being read.
    if (file_io::statFile(file.get(), status) == 0 && status.st_size >= 0 &&
        static_cast<std::uint64_t>(status.st_size) > limit) {
        return EFBIG;
    }
    const int error = file_io::readAll(file.get(), bytes, limit);
    // A failed read never hands back partial content.
    if (error != 0) {
        bytes.clear();
    }
    return error;
}

std::string readRepositoryFile(const std::string& path, std::size_t limit) {
    std::string bytes;
    const int error = readBoundedFile(path, limit, bytes);
    // EFBIG gets its own message, which names the limit, instead of the generic open failure.
    if (error == EFBIG) {
        throw FilesystemError(fileTooLargeText(limit), path, EFBIG);
    }
    if (error != 0) {
        throw FilesystemError("Cannot open file", path, error);
    }
    return bytes;
}

std::string readRepositoryFileStart(const std::string& path, std::size_t size) {
    RunTime::FileDescriptor file;
    std::string bytes;
    int error = file_io::openFile(path, O_RDONLY, 0, file, file_io::kRegularOnly);
    if (error == 0) {
        // readAt starts at offset 0 and takes up to size bytes, so a longer file is cut short,
        // never refused.
        error = file_io::readAt(file.get(), 0, size, bytes);
    }
    if (error != 0) {
        throw FilesystemError("Cannot open file", path, error);
    }
    return bytes;
}

}  // namespace key
}  // namespace kelmar
