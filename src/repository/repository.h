#pragma once
// One key repository directory and its installed keys.
//
// Calling sequence: the constructor opens the directory and loads it under
// the shared lock (upgrading to the exclusive lock and rewriting
// "registry.xml" when the document has to be brought in line with "keys");
// install and remove then take the exclusive lock, load everything again,
// change files and registry, release the lock and only then tell the
// handlers, so a handler program may open the repository itself.
//
// What is on disk is the truth: the in-memory keys and document are only
// meaningful while the lock is held, and every change starts from a fresh
// load. Changes are ordered so that a crash at any point leaves a readable
// "registry.xml" and every key document somewhere in the repository: a new
// key file is synced before anything names it or the key it replaces moves,
// and "registry.xml" is replaced by rename.
//
// Names that come from data (key IDs, "filename" values, origins) are
// joined to a directory only when they are plain file names; otherwise the
// file step they would drive is skipped as if the file were missing.

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "handlers/repository_handler.h"
#include "key/key.h"
#include "key/key_readers.h"
#include "repository/parsed_keys.h"
#include "repository/pending_file_changes.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

// A new key file in "keys" that is deleted again unless the install keeps it.

class Repository {
  public:
    using Keys = std::vector<std::shared_ptr<Key>>;
    using HandlerList = std::list<std::shared_ptr<RepositoryHandler>>;

    // Opens `directory`: checks "info" when `validate`, then loads it.
    // `warnings`, when not null, receives the load-time warnings of this and
    // every later load; it must outlive the repository.
    Repository(const std::string& directory, bool validate,
               std::vector<std::string>* warnings = nullptr);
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

    // The registry document as last loaded (root struct); not to be changed
    // through this handle.
    const XmlRpcValue& registry() const { return registry_; }

    // Stores `keyData` as the installed key of its product, replacing the key
    // it supersedes (kept in "backup" when `backupOld`), then tells every
    // handler onInstall. `instanceId` (may be empty) is recorded for a key
    // issued for several instances.
    // Throws the reader's exception for a document no reader accepts,
    // ExKeyNotValid "Invalid key ID \"<ID>\"" for a key ID that cannot name a
    // file, ExMultiple "InstanceID not required for \"<product>\" key" when
    // an instance ID would be recorded for a key without `multiple` (all
    // before anything changes), and the lock, load, file and handler errors;
    // FilesystemError "Cannot move file" when the replaced key's file cannot
    // be moved into "backup". A failure before the new registry is written
    // leaves the repository as it was.
    void install(const std::string& keyData, bool backupOld, const std::string& instanceId);

    // Removes the installed key with ID `keyId` (dots ignored), then tells
    // every handler onRemove with `keyId` as given. ExKeyNotFound "Cannot
    // find a key with ID \"<keyId>\"" when there is none; FilesystemError
    // "Cannot move file" when its file cannot be moved into "backup". A
    // failure before the new registry is written leaves the repository as it
    // was.
    void remove(const std::string& keyId, bool backupOld);

    // The first installed key of `productName` (compared bytewise) that is not
    // issued for several instances; alias groups do not apply. ExKeyNotFound
    // "Cannot find a key for product \"<name>\"" when there is none.
    std::shared_ptr<Key> findByProduct(const std::string& productName) const;

    // Position in keys() of the first key whose ID equals `keyId` with every
    // "." ignored. ExKeyNotFound "Cannot find a key with ID \"<keyId>\"".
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
    // brings the document in line and rewrites "registry.xml", a read-only
    // load throws ExRepositoryRequiresWrite instead of changing anything.
    // REQUIRES: the lock is held (exclusive when writable).
    void load(bool writable);

    // The key stored at `path` in "keys", with its instance ID. ExMultiple
    // "InstanceID not required for \"<product>\" key" when an instance file
    // exists for a key without `multiple`.
    std::shared_ptr<Key> loadKey(const std::string& path) const;

    // Appends `key` to keys() and brings its "active" entry and the history
    // in line; `resetUpdateTime` draws a new update time.
    void registerKey(const std::shared_ptr<Key>& key, bool resetUpdateTime, bool writable);

    // Enters the new key whose document is already stored as `keyFileName`
    // in "keys": writes its instance file, reads it back, registers it with
    // a fresh update time.
    void storeKey(const std::string& keyFileName, const Key& key, const std::string& instanceId);

    // Takes an installed key's files out (into "backup" when `backupOld`)
    // and records the removal.
    void removeEntry(const Key& key, bool backupOld);

    // The registry part of a removal: a history record in front, the history
    // bounded, the "active" entry gone.
    void recordRemoval(const Key& key, const std::string& backupName, bool keptBackup);

    // Replaces "registry.xml" with the document.
    void writeRegistry();

  private:
    void loadStoredKeys(bool writable);
    void reconcileActive(bool writable);
    bool keepActiveMember(const std::string& id, const XmlRpcValue& entry, bool writable,
                          std::unordered_set<std::string>& loadedIds);
    void createInstancesDirectory() const;
    void warn(const std::string& text) const;

    std::string installLocked(const std::string& keyData, const Key& key, bool backupOld,
                              const std::string& instanceId);
    std::shared_ptr<Key> findReplaced(const Key& key) const;
    void checkInstanceFileFor(const Key& key, const Key* replaced, bool backupOld) const;
    bool keyFileStored(const Key& key) const;
    void deleteKeyFiles(const Key& key);
    void deleteInstanceFileLater(const std::string& keyId);
    void deleteForgottenInstanceFiles(const std::vector<std::string>& keyIds);

    Keys keys_;
    std::string directory_;
    XmlRpcValue registry_;
    KeyReaders readers_;
    HandlerErrors errors_;
    HandlerList handlers_;
    std::vector<std::string>* warnings_ = nullptr;
    // Moves and deletions that wait for the next registry write.
    PendingFileChanges changes_;
    // Documents parsed by an earlier load of this object.
    mutable ParsedKeys parsed_;
    // The text `registry_` was read from by the last load when that load was
    // read-only and so left the document exactly as parsed; empty otherwise.
    std::string pristineText_;
};

}  // namespace key
}  // namespace kelmar
