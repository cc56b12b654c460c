#pragma once
// One key repository directory and its installed keys.
//
// Calling sequence: the constructor opens the directory and loads it under
// the shared lock (upgrading to the exclusive lock and rewriting
// "registry.xml" when the document has to be brought in line with "keys");
// install and remove then take the exclusive lock, load everything again,
// change files and registry, release the lock and only then tell the
// handlers, so a handler program may open the repository itself. A
// repository opened ForChange takes the exclusive lock at once and keeps it
// until its first install or removal, which then needs no second load: with
// the lock never let go, nothing can have changed since the first.
//
// What is on disk is the truth: the in-memory keys and document are only
// meaningful while the lock is held, and every change starts from a fresh
// load. A change's files and its new "registry.xml" go through one
// RepositoryChange (repository_change.h): its record is synced before the
// first file moves, the rename of "registry.xml" commits it, and a kill or
// power loss at any point leaves the next command the state before or the
// state after. Every writable load first finishes or undoes a change that a
// killed command left; a read-only load that finds one asks for the
// exclusive lock (ExRepositoryRequiresWrite) so that open() recovers it.
//
// A repository opened ReadOnly (the report commands) changes nothing at all,
// and works for a user who may only read the directory: it never creates
// "registry.xml", "instances" or the lock file, and never recovers. It shows
// the repository as it is read: a key file that no entry names is listed as
// the key the next change registers, an entry the next change would drop is
// left out with the same warning. Only an interrupted change, whose outcome
// a writing load decides, makes it throw ExRepositoryRequiresWrite.
//
// Every committed install and removal writes one line to the system log
// (audit_trail.h), whatever the Debug value.
//
// Names that come from data (key IDs, "filename" values, origins) are
// joined to a directory only when they are plain file names; otherwise the
// file step they would drive is skipped as if the file were missing.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "handlers/repository_handler.h"
#include "key/key.h"
#include "key/key_readers.h"
#include "repository/instance_file.h"
#include "repository/key_replacement.h"
#include "repository/parsed_keys.h"
#include "repository/registry_document.h"
#include "repository/registry_editor.h"
#include "repository/repository_change.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

class Repository {
  public:
    using Keys = std::vector<std::shared_ptr<Key>>;
    using HandlerList = std::list<std::shared_ptr<RepositoryHandler>>;

    // Opens `directory`: checks "info" when `validate`, then loads it.
    // `warnings`, when not null, receives the load-time warnings of this and
    // every later load; it must outlive the repository.
    Repository(const std::string& directory, bool validate,
               std::vector<std::string>* warnings = nullptr);

    // How a read-only repository is opened.
    struct ReadOnly {
        // How long to wait for a writer to let go of the lock before
        // reading without it.
        std::chrono::milliseconds lockWait{5000};
    };

    // Opens `directory` for reading alone (see the top of this file): checks
    // "info" when `validate`, then loads it as read, under the shared lock
    // when the lock file can be opened for reading. Where it cannot (no
    // permission, not a file the writers would lock, held by a writer for
    // the whole `lockWait`), it reads without the lock, checks that no change
    // ran meanwhile, and adds a warning saying so; a missing lock file means
    // no change has run yet and needs no warning. Throws what the writable
    // load throws for what it reads (FilesystemError, ExOpenRepositoryRegistry,
    // ...), and ExRepositoryRequiresWrite for a change under way or
    // interrupted ("lock/intent"). install and remove throw
    // ExRepositoryRequiresWrite.
    Repository(const std::string& directory, bool validate, std::vector<std::string>* warnings,
               const ReadOnly& options);

    // How a repository is opened by a command that is about to change it.
    struct ForChange {};

    // Opens `directory` under the exclusive lock: checks "info" when
    // `validate`, then loads it writable, as install and remove load it, and
    // keeps the lock, with termination signals deferred as during a change.
    // The first install or remove makes its change under that lock and load
    // and releases the lock before it tells the handlers; otherwise the lock
    // goes with the object.
    Repository(const std::string& directory, bool validate, std::vector<std::string>* warnings,
               const ForChange& options);

    virtual ~Repository();

    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // The product whose key the front end prints: "tarvo-win".
    virtual std::string defaultProductName() const;

    // Throws FilesystemError "Cannot open file" when "info" cannot be read,
    // std::runtime_error "Invalid repository: improper info" when it does
    // not begin with the repository magic.
    virtual void checkInfo() const;

    // The repository directory as configured.
    const std::string& directory() const { return directory_; }

    // Installed keys in load order: keys read from "keys", then the unknown
    // keys of registry entries whose document is gone.
    const Keys& keys() const { return keys_; }

    // The registry document as last loaded: its root and its "active"
    // entries (RegistryDocument); its values are shared with the repository,
    // so a caller only reads them.
    const RegistryDocument& registry() const { return registry_; }

    // Stores `keyData` as the installed key of its product, replacing every
    // installed key it supersedes (each kept in "backup" when `backupOld`,
    // each with its history record), then tells every handler onInstall with
    // the first replaced key's ID. `instanceId` (may be empty) is recorded
    // for a key issued for several instances.
    // Throws the reader's exception for a document no reader accepts,
    // ExKeyNotValid "Invalid key ID \"<ID>\"" for a key ID that cannot name a
    // file or holds what output shows escaped (runtime/visible_text.h: control and
    // bidirectional characters, bytes that are no UTF-8), ExMultiple "InstanceID not required for
    // \"<product>\" key" when an instance ID would be recorded for a key without `multiple`,
    // ExKeyNotValid "Key ID \"<ID>\" is too like the ID of installed key ..." when an installed
    // key it does not replace has the same ID with the dots ignored (all before anything
    // changes), and the lock, load, file and handler errors;
    // FilesystemError "Cannot move file" when the replaced key's file cannot
    // be moved into "backup". A failure before the new registry is in place
    // leaves the repository as it was; one after it (FilesystemError "Cannot
    // remove file", "Cannot replace file", "Cannot sync directory") leaves
    // the change for the next command to finish.
    void install(const std::string& keyData, bool backupOld, const std::string& instanceId);

    // Removes the installed key that `keyId` names (findById), then tells
    // every handler onRemove with `keyId` as given. ExKeyNotFound "Cannot
    // find a key with ID \"<keyId>\"" when there is none; FilesystemError
    // "Cannot move file" when its file cannot be moved into "backup". As
    // install, a failure before the new registry is in place leaves the
    // repository as it was, one after it leaves the rest to the next command.
    void remove(const std::string& keyId, bool backupOld);

    // The first installed key of `productName` (compared bytewise) that is not
    // issued for several instances; alias groups do not apply. ExKeyNotFound
    // "Cannot find a key for product \"<name>\"" when there is none.
    std::shared_ptr<Key> findByProduct(const std::string& productName) const;

    // Position in keys() of the key `keyId` names: the first of that very ID,
    // else the one whose ID equals it with every "." ignored, when no key of
    // another ID does too (key_id_match.h). ExKeyNotFound "Cannot find a key
    // with ID \"<keyId>\"" when there is none or the match is ambiguous.
    std::size_t findById(const std::string& keyId) const;

    // Appends `handler` and attaches it to this repository.
    void addHandler(const std::shared_ptr<RepositoryHandler>& handler);

    // Failures the handlers collected; the repository only owns the list.
    HandlerErrors& errors() { return errors_; }
    const HandlerErrors& errors() const { return errors_; }

    // Where later loads put their warnings; null for none.
    void setWarnings(std::vector<std::string>* warnings) { warnings_ = warnings; }

    // See key_replacement.h and removal_record.h.
    static bool replaces(const Key& candidate, const Key& other, bool compareOrigin);
    static std::string normalizeServerUrl(const std::string& url);

  protected:
    // Loads under the shared lock; when the document must change, loads
    // again writable under the exclusive lock. No lock is held afterwards.
    void open(bool validate);

    // Rebuilds keys() and the document from the directory; a writable load
    // first recovers a change a killed command left (recoverChange), then
    // brings the document in line and rewrites "registry.xml"; a read-only
    // load throws ExRepositoryRequiresWrite instead of changing anything,
    // also when it finds such a change. Starts a new change_. A key file no
    // reader accepts is skipped with a warning, as is anything in "keys" that
    // is not a regular file; a key file that cannot be read (an I/O failure)
    // fails the load with FilesystemError "Cannot open file" or "Cannot read
    // file", one larger than a key document may be with FilesystemError
    // keyTooLargeText() and EFBIG, and an instance file that cannot be read
    // or is not a regular file with "Cannot open file", rather than the key
    // passing for missing.
    // REQUIRES: the lock is held (exclusive when writable).
    void load(bool writable);

    // The key stored at `path` in "keys", with its instance ID (`instances`
    // tells whether it has an instance file). ExMultiple "InstanceID not
    // required for \"<product>\" key" when an instance file exists for a
    // key without `multiple`.
    std::shared_ptr<Key> loadKey(const std::string& path, const InstanceFileNames& instances) const;

    // Appends `key` to keys() and brings its "active" entry and the history
    // in line; `resetUpdateTime` draws a new update time.
    void registerKey(const std::shared_ptr<Key>& key, bool resetUpdateTime, bool writable);
    // An editor of `registry_` that records its changes in
    // `registryChanged_`.
    RegistryEditor editRegistry(bool writable);

    // Enters the new key, whose origin is already its file in the change:
    // its instance file is written after the commit, and it is registered
    // with a fresh update time.
    void storeKey(const std::shared_ptr<Key>& key, const std::string& instanceId);

    // Takes an installed key's files out in the change (into "backup" when
    // `backupOld`) and records the removal.
    void removeEntry(const Key& key, bool backupOld);

    // The registry part of a removal: a history record in front, the history
    // bounded, the "active" entry gone.
    void recordRemoval(const Key& key, const std::string& backupName, bool keptBackup);

    // Replaces "registry.xml" with the document, running the change's file
    // steps around it, and starts a new change. Once the new document is in
    // place (also when a step after that fails), `auditLine` goes to the
    // system log.
    void writeRegistry(const std::string& auditLine);

  private:
    // kShared: read, throwing ExRepositoryRequiresWrite where the document
    // must change; kWritable: bring the document in line and write it;
    // kBeforeChange: as kWritable, for a change that writes the whole
    // document right after the load; kAsRead: change nothing, report what is
    // read.
    enum class LoadMode { kShared, kWritable, kBeforeChange, kAsRead };

    static bool isWritable(LoadMode mode) {
        return mode == LoadMode::kWritable || mode == LoadMode::kBeforeChange;
    }

    void openReadOnly(bool validate, std::chrono::milliseconds lockWait);
    struct ChangeLock;
    void openForChange(bool validate);
    std::unique_ptr<ChangeLock> lockAndLoadForChange();
    bool loadWithoutLock();
    void load(LoadMode mode);
    void writeLoaded(LoadMode mode, const std::optional<std::string>& text);
    void loadStoredKeys(LoadMode mode);
    void reconcileActive(LoadMode mode);
    bool keepActiveMember(const std::string& id, const XmlRpcValue& entry, bool mayDrop,
                          std::unordered_set<std::string>& loadedIds, ReplacementIndex& loaded);
    void requireWritable() const;
    void createInstancesDirectory() const;
    void warn(const std::string& text) const;

    std::string installLocked(const std::string& keyData, const std::shared_ptr<Key>& key,
                              bool backupOld, const std::string& instanceId);
    Keys findReplaced(const Key& key) const;
    void checkInstanceFileFor(Key& key, const Keys& replaced, bool backupOld) const;
    void deleteForgottenInstanceFiles(const std::vector<std::string>& keyIds);
    void applyChange(const std::string& text);

    Keys keys_;
    std::string directory_;
    RegistryDocument registry_;
    KeyReaders readers_;
    HandlerErrors errors_;
    HandlerList handlers_;
    std::vector<std::string>* warnings_ = nullptr;
    // The file steps that go with the next registry write.
    std::unique_ptr<RepositoryChange> change_;
    // Documents parsed by an earlier load of this object.
    mutable ParsedKeys parsed_;
    // The text `registry_` was read from by the last load when that load was
    // read-only and so kept the document as parsed; empty otherwise.
    std::string pristineText_;
    // Whether `registry_` was changed since it was parsed (the editors set
    // it): a writable load that changed nothing need not serialise it.
    bool registryChanged_ = false;
    // Opened ReadOnly: install and remove refuse.
    bool readOnly_ = false;
    // Opened ForChange: the exclusive lock its load was made under, until
    // the change that load was made for takes it over.
    std::unique_ptr<ChangeLock> changeLock_;
};

}  // namespace key
}  // namespace kelmar
