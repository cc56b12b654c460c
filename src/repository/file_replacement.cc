#include "repository/file_replacement.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "key/filesystem_error.h"
#include "repository/repository_files.h"
#include "repository/temp_file.h"

namespace kelmar {
namespace key {

namespace {

// File name part of a path.
std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void trySyncDirectory(const std::string& directory) noexcept {
    try {
        syncDirectory(directory);
    } catch (...) {
    }
}

void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) {
        throw FilesystemError("Cannot sync directory", directory, errno);
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        throw FilesystemError("Cannot sync directory", directory, error);
    }
}

void replaceRegistry(const std::string& repository, const std::string& text) {
    errno = 0;
    const std::string target = repository_files::registryPath(repository);
    TempFile draft(repository_files::registryTemplate(repository));
    draft.setRemoveOnDestroy(true);
    draft.writeDurably(text);
    // rename(2) replaces the old file atomically; deleting it first would
    // open a window without any registry document.
    if (::rename(draft.path().c_str(), target.c_str()) != 0) {
        throw FilesystemError("Cannot replace file", target, errno);
    }
    draft.setRemoveOnDestroy(false);
    syncDirectory(repository_files::parentOf(target));
}

std::string storeKeyFile(const std::string& repository, const std::string& bytes) {
    TempFile file(repository_files::keyTemplate(repository));
    file.setRemoveOnDestroy(true);
    file.writeDurably(bytes);
    syncDirectory(repository_files::keysDirectory(repository));
    file.setRemoveOnDestroy(false);
    return nameOf(file.path());
}

BackupMove moveIntoBackup(const std::string& repository,
                          const std::optional<std::string>& keyFile) {
    std::string reserved;
    {
        TempFile reservation(repository_files::backupTemplate(repository));
        reserved = reservation.path();
    }
    // The empty reservation is the rename's target, so the name stays ours
    // until the key file takes its place.
    if (keyFile && ::rename(keyFile->c_str(), reserved.c_str()) == 0) {
        trySyncDirectory(repository_files::backupDirectory(repository));
        trySyncDirectory(repository_files::parentOf(*keyFile));
        return {nameOf(reserved), reserved, true};
    }
    const int error = errno;
    ::unlink(reserved.c_str());
    if (keyFile && error != ENOENT) {
        throw FilesystemError("Cannot move file", *keyFile, error);
    }
    return {nameOf(reserved), std::string(), false};
}

void writeSmallFile(const std::string& path, const std::string& bytes) {
    std::ofstream file;
    file.exceptions(std::ios::failbit | std::ios::badbit);
    file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
}

}  // namespace key
}  // namespace kelmar
