#pragma once
// One change of the repository: the files it makes, moves and deletes in
// "keys", "backup" and "instances", and the registry text that records them,
// made so that a kill or a power loss at any point leaves the next command
// the state before the change or the state after it, never one between.
//
// Calling sequence, all of it under the exclusive repository lock:
//
//     RepositoryChange change(directory);
//     const std::string name = change.addKeyFile(document);  // in memory
//     const std::string kept = change.addBackup(oldKeyFile);  // only: names
//     change.deleteAfterCommit(repository_files::kBackup, purged);  // drawn,
//     change.writeInstanceAfterCommit(keyId, instanceId);  // steps listed
//     ... build the registry text that names `name` and `kept` ...
//     change.apply(registryText);
//
// apply() runs three phases:
//   1. Prepare: the record of the change (change_intent.h), naming the
//      temporary files the change will make, is written and synced before
//      anything else is made or moves; then the new key files are
//      created, written and synced, each backup name is reserved and the key
//      file moved onto it, and "keys" and "backup" are synced. A failure
//      undoes all of it at once and is rethrown: the repository is as before.
//   2. Commit: registry.xml is replaced by the new text (synced draft under
//      the recorded name, rename, repository directory synced). The rename is the point of no
//      return: a failure before it is undone as in 1; a failure after it is
//      rethrown, and the record stays for the next command to finish.
//   3. Finish: the deletions and instance files after the commit, their
//      folders synced; then the record is deleted and "lock" synced. A
//      failure is rethrown, the record staying in place.
// A change without file steps writes its record too: one rename would do
// for registry.xml, but only a record proves which "registryXXXXXXXX" a
// killed command left, and which is a file of the same shape someone keeps.
//
// recoverChange() is the next command's part: before it reads the
// repository for writing it finishes a change whose registry text is in
// place (finish again: every step there can run twice) or undoes one whose
// text is not, and removes the temporary files the record names. A reader
// under the shared lock that finds a record reads no further and asks for
// the exclusive lock instead (Repository::open), so every command, reading
// or writing, sees the state before or the state after.

#include <set>
#include <string>
#include <vector>

#include "repository/change_intent.h"

namespace kelmar {
namespace key {

class RepositoryChange {
  public:
    explicit RepositoryChange(std::string repository);

    RepositoryChange(const RepositoryChange&) = delete;
    RepositoryChange& operator=(const RepositoryChange&) = delete;

    // A new key file in "keys" holding `document`, made in phase 1; returns
    // its file name, drawn now and free. Throws FilesystemError "mkstemp
    // failed" (the template, errno) when no free name can be drawn.
    std::string addKeyFile(const std::string& document);

    // A fresh name in "backup" for the file "keys/<keyFileName>", returned;
    // the file is moved there in phase 1 when `keyFileName` is a plain file
    // name and something is there. Throws as addKeyFile, and FilesystemError
    // "Cannot open file" when it cannot tell whether something is there.
    std::string addBackup(const std::string& keyFileName);

    // Deletes "<folder>/<name>" in phase 3. Nothing to do for a name that is
    // not a plain file name, a file that is not there, or a directory.
    void deleteAfterCommit(const char* folder, const std::string& name);

    // Writes the instance file of `keyId` in phase 3. Throws FilesystemError
    // "Cannot replace file" (path, errno) now when that cannot work: a key
    // ID that is not a plain file name (EINVAL), a directory in its place
    // (EISDIR); and as addKeyFile when no name for its temporary file can be
    // drawn.
    void writeInstanceAfterCommit(const std::string& keyId, const std::string& instanceId);

    bool hasFileSteps() const { return !intent_.empty(); }

    // Runs the change, registry.xml becoming `registryText`. Throws the
    // errors of the step that failed: FilesystemError fileTooLargeText for a
    // text past kMaxRegistrySize (read_bounds.h) before anything is written;
    // FilesystemError ("mkstemp failed",
    // "Cannot write", "Cannot move file", "Cannot replace file", "Cannot
    // remove file", "Cannot sync directory"). REQUIRES: called once.
    void apply(const std::string& registryText);

  private:
    struct NewKeyFile {
        std::string relative;
        std::string document;
    };

    // A file name from `pathTemplate` that is free now and not drawn before
    // by this change; `folder` (null: the repository itself) keys the
    // names drawn.
    std::string drawFree(const char* folder, const std::string& pathTemplate);
    void makeFiles() const;
    void abandon() noexcept;

    std::string repository_;
    ChangeIntent intent_;
    std::vector<NewKeyFile> keyFiles_;
    std::set<std::string> drawn_;
};

// Finishes or undoes the change "lock/intent" records (see above), deletes
// the temporary files it names ("registryXXXXXXXX",
// "instances/.instanceXXXXXXXX") and then the record, then deletes every
// "lock/intentXXXXXXXX" (a record's own temporary file, which no record can
// name; "lock" holds nothing else of that shape). A "registryXXXXXXXX" that
// no record names is left alone.
// Throws ExChangeRecord for a record it cannot read (nothing is touched
// then) and the FilesystemErrors of the steps; the record stays on every
// failure. REQUIRES: the exclusive lock.
void recoverChange(const std::string& repository);

}  // namespace key
}  // namespace kelmar
