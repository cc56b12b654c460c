#include "repository/repository_change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <utility>

#include "key/filesystem_error.h"
#include "key/key_size.h"
#include "repository/file_replacement.h"
#include "repository/instance_file.h"
#include "repository/registry_document.h"
#include "repository/repository_files.h"
#include "repository/temp_file.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace files = repository_files;
namespace file_io = RunTime::file_io;

using FinishKind = ChangeIntent::FinishStep::Kind;

namespace {

// As many tries as TempFile makes before it gives up.
const int kDrawAttempts = 1000;

// Steps come from this program or from a record parseIntent has checked.
std::string pathOf(const std::string& repository, const std::string& relative) {
    return *files::changedFilePath(repository, relative,
                                   {files::kKeys, files::kBackup, files::kInstances});
}

// lstat, with a missing file (or folder on the way) as nothing there.
std::optional<struct stat> statOf(const std::string& path) {
    struct stat status;
    const int error = file_io::statPath(path, status, false);
    if (error == ENOENT || error == ENOTDIR) {
        return std::nullopt;
    }
    if (error != 0) {
        throw FilesystemError("Cannot open file", path, error);
    }
    return status;
}

void removeFile(const std::string& path) {
    const int error = file_io::unlinkFile(path);
    if (error != 0 && error != ENOENT) {
        throw FilesystemError("Cannot remove file", path, error);
    }
}

void moveFile(const std::string& from, const std::string& to) {
    if (const int error = file_io::renameFile(from, to)) {
        throw FilesystemError("Cannot move file", from, error);
    }
}

// Folders are synced in one fixed order, after all steps in them.
void syncFolders(const std::set<std::string>& folders) {
    for (const std::string& folder : folders) {
        syncDirectory(folder);
    }
}

// A reserved backup name the change may delete again: still empty, or a
// second name of its key file. A power loss after "backup" was synced but
// before "keys" was can keep a moved file under both names, the same file
// or (depending on the file system) a copy of it.
bool isReservation(const std::string& repository, const ChangeIntent& intent,
                   const std::string& relative, const struct stat& status) {
    if (status.st_size == 0) {
        return true;
    }
    for (const ChangeIntent::Move& move : intent.moves) {
        if (move.to != relative) {
            continue;
        }
        const std::string keyFile = pathOf(repository, move.from);
        const std::optional<struct stat> from = statOf(keyFile);
        if (!from) {
            return false;
        }
        if (from->st_dev == status.st_dev && from->st_ino == status.st_ino) {
            return true;
        }
        // A key file past the key bound fails every load anyway; reading it
        // whole here could take all the memory there is.
        return from->st_size == status.st_size &&
               readRepositoryFile(keyFile, kMaxKeyDocumentSize) ==
                   readRepositoryFile(pathOf(repository, relative), kMaxKeyDocumentSize);
    }
    return false;
}

// Puts moved key files back and deletes what the change made.
void rollBack(const std::string& repository, const ChangeIntent& intent) {
    std::set<std::string> touched;
    for (auto move = intent.moves.rbegin(); move != intent.moves.rend(); ++move) {
        const std::string from = pathOf(repository, move->from);
        const std::string to = pathOf(repository, move->to);
        if (!statOf(from) && statOf(to)) {
            moveFile(to, from);
            touched.insert({files::parentOf(from), files::parentOf(to)});
        }
    }
    for (const std::string& relative : intent.creations) {
        const std::string path = pathOf(repository, relative);
        const std::optional<struct stat> status = statOf(path);
        const bool inBackup = files::parentOf(path) == files::backupDirectory(repository);
        if (!status || (inBackup && !isReservation(repository, intent, relative, *status))) {
            continue;
        }
        removeFile(path);
        touched.insert(files::parentOf(path));
    }
    syncFolders(touched);
}

// The steps after the commit; each may have run before.
void rollForward(const std::string& repository, const ChangeIntent& intent) {
    std::set<std::string> touched;
    for (const ChangeIntent::FinishStep& step : intent.finish) {
        const std::string path = pathOf(repository, step.path);
        if (step.kind == FinishKind::kDelete) {
            removeFile(path);
            touched.insert(files::parentOf(path));
        } else {
            writeInstanceFile(repository, file_io::baseName(path), step.value,
                              step.draft.empty() ? std::string() : file_io::baseName(step.draft));
        }
    }
    syncFolders(touched);
}

// Deletes the temporary files the record names, once nothing will use them:
// the registry text's (gone once renamed into place) and the instance
// files' (each renamed, or deleted, by the step that made it).
void removeDrafts(const std::string& repository, const ChangeIntent& intent) {
    std::vector<std::string> drafts;
    if (!intent.registryDraft.empty()) {
        drafts.push_back(files::join(repository, intent.registryDraft));
    }
    for (const ChangeIntent::FinishStep& step : intent.finish) {
        if (!step.draft.empty()) {
            drafts.push_back(pathOf(repository, step.draft));
        }
    }
    std::set<std::string> touched;
    for (const std::string& path : drafts) {
        const int error = file_io::unlinkFile(path);
        if (error == 0) {
            touched.insert(files::parentOf(path));
        } else if (error != ENOENT && error != ENOTDIR) {
            throw FilesystemError("Cannot remove file", path, error);
        }
    }
    syncFolders(touched);
}

// Temporary files drawn from `nameTemplate` in `folder`. Nobody else writes
// them under the exclusive lock, so each is a killed command's; what cannot
// be listed or deleted stays for the next writer. Only for a folder that
// holds nothing but the program's own files: elsewhere a name of the same
// shape may be someone's file.
void removeDrawnFiles(const std::string& folder, const char* nameTemplate) noexcept {
    std::vector<std::string> names;
    if (file_io::listDirectory(folder, names) != 0) {
        return;
    }
    bool removed = false;
    for (const std::string& name : names) {
        if (files::isDrawnFrom(name, nameTemplate)) {
            removed |= file_io::unlinkFile(files::join(folder, name)) == 0;
        }
    }
    if (removed) {
        file_io::syncDirectory(folder);
    }
}

}  // namespace

RepositoryChange::RepositoryChange(std::string repository) : repository_(std::move(repository)) {}

std::string RepositoryChange::drawFree(const char* folder, const std::string& pathTemplate) {
    for (int attempt = 0; attempt < kDrawAttempts; ++attempt) {
        const std::string path = drawName(pathTemplate);
        const std::string name = file_io::baseName(path);
        const std::string relative = folder != nullptr ? files::relativePath(folder, name) : name;
        struct stat status;
        const int error = file_io::statPath(path, status, false);
        if (error == ENOENT && drawn_.insert(relative).second) {
            return file_io::baseName(path);
        }
        if (error != 0 && error != ENOENT) {
            throw FilesystemError("mkstemp failed", pathTemplate, error);
        }
    }
    throw FilesystemError("mkstemp failed", pathTemplate, EEXIST);
}

std::string RepositoryChange::addKeyFile(const std::string& document) {
    const std::string name = drawFree(files::kKeys, files::keyTemplate(repository_));
    const std::string relative = files::relativePath(files::kKeys, name);
    intent_.creations.push_back(relative);
    keyFiles_.push_back({relative, document});
    return name;
}

std::string RepositoryChange::addBackup(const std::string& keyFileName) {
    const std::string name = drawFree(files::kBackup, files::backupTemplate(repository_));
    const std::optional<std::string> keyFile = files::keyFilePath(repository_, keyFileName);
    if (keyFile && statOf(*keyFile)) {
        const std::string relative = files::relativePath(files::kBackup, name);
        intent_.creations.push_back(relative);
        intent_.moves.push_back({files::relativePath(files::kKeys, keyFileName), relative});
    }
    return name;
}

void RepositoryChange::deleteAfterCommit(const char* folder, const std::string& name) {
    if (!files::isPlainFileName(name)) {
        return;
    }
    const std::string relative = files::relativePath(folder, name);
    // A file this change makes (a key kept in backup and purged again by the
    // key that replaces it) is not there yet.
    if (drawn_.count(relative) == 0) {
        struct stat status;
        const int error = file_io::statPath(pathOf(repository_, relative), status, false);
        // A directory was never deleted here; a file whose state is unknown
        // is tried, and a failure then reported.
        if (error == ENOENT || error == ENOTDIR || (error == 0 && S_ISDIR(status.st_mode))) {
            return;
        }
    }
    intent_.finish.push_back({FinishKind::kDelete, relative, std::string()});
}

void RepositoryChange::writeInstanceAfterCommit(const std::string& keyId,
                                                const std::string& instanceId) {
    const std::optional<std::string> path = files::instancePath(repository_, keyId);
    if (!path) {
        throw FilesystemError("Cannot replace file",
                              files::join(files::instancesDirectory(repository_), keyId), EINVAL);
    }
    // Found after the commit, this would stop every later command.
    struct stat status;
    if (file_io::statPath(*path, status, false) == 0 && S_ISDIR(status.st_mode)) {
        throw FilesystemError("Cannot replace file", *path, EISDIR);
    }
    const std::string draft =
        drawFree(files::kInstances, files::instanceDraftTemplate(repository_));
    intent_.finish.push_back({FinishKind::kWriteInstance,
                              files::relativePath(files::kInstances, keyId), instanceId,
                              files::relativePath(files::kInstances, draft)});
}

void RepositoryChange::apply(const std::string& registryText) {
    requireReadableRegistry(repository_, registryText);
    intent_.commit = digestOf(registryText);
    intent_.registryDraft = drawFree(nullptr, files::registryTemplate(repository_));
    bool committed = false;
    try {
        writeIntent(repository_, intent_);
        makeFiles();
        replaceRegistryThrough(repository_, intent_.registryDraft, registryText, &committed);
    } catch (...) {
        if (!committed) {
            abandon();
        }
        throw;
    }
    // Each instance file's temporary file is renamed into place, or deleted
    // by the step that fails (the record then stays for the next command).
    rollForward(repository_, intent_);
    removeIntent(repository_);
}

void RepositoryChange::makeFiles() const {
    for (const NewKeyFile& file : keyFiles_) {
        const std::string path = pathOf(repository_, file.relative);
        RunTime::FileDescriptor descriptor;
        if (const int error =
                file_io::openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600, descriptor)) {
            throw FilesystemError("mkstemp failed", files::keyTemplate(repository_), error);
        }
        writeAndSync(descriptor.get(), path, file.document);
        // A file system may report a failed write-back only here.
        if (::close(descriptor.release()) != 0) {
            throw FilesystemError("Cannot write", path, errno);
        }
    }
    for (const ChangeIntent::Move& move : intent_.moves) {
        // The empty reservation is the rename's target, so the name stays
        // ours until the key file takes its place.
        const std::string to = pathOf(repository_, move.to);
        RunTime::FileDescriptor reservation;
        if (const int error =
                file_io::openFile(to, O_WRONLY | O_CREAT | O_EXCL, 0600, reservation)) {
            throw FilesystemError("mkstemp failed", files::backupTemplate(repository_), error);
        }
        reservation.reset();
        moveFile(pathOf(repository_, move.from), to);
    }
    std::set<std::string> touched;
    if (!keyFiles_.empty() || !intent_.moves.empty()) {
        touched.insert(files::keysDirectory(repository_));
    }
    if (!intent_.moves.empty()) {
        touched.insert(files::backupDirectory(repository_));
    }
    syncFolders(touched);
}

// Undoes phase 1 after a failure before the commit. What cannot be undone
// now stays with the record for the next command.
void RepositoryChange::abandon() noexcept {
    try {
        // The registry's temporary file, when this process made it, is gone
        // with its TempFile; the instance files' are made after the commit.
        rollBack(repository_, intent_);
        removeIntent(repository_);
    } catch (...) {
    }
}

void recoverChange(const std::string& repository) {
    if (const std::optional<ChangeIntent> intent = readIntent(repository)) {
        const std::string registry = files::registryPath(repository);
        const std::optional<std::string> text = readRegistryText(registry);
        if (text && digestOf(*text) == intent->commit) {
            rollForward(repository, *intent);
        } else {
            rollBack(repository, *intent);
        }
        removeDrafts(repository, *intent);
        removeIntent(repository);
    }
    // The record's own temporary file cannot be named in it; "lock" holds
    // only the program's files.
    removeDrawnFiles(files::lockDirectory(repository), files::kIntentTemplate);
}

}  // namespace key
}  // namespace kelmar
