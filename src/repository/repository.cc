#include "repository/repository.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>

#include "handlers/handlers.h"
#include "key/exceptions.h"
#include "key/filesystem_error.h"
#include "repository/active_entry.h"
#include "repository/audit_trail.h"
#include "repository/change_intent.h"
#include "repository/file_replacement.h"
#include "repository/instance_file.h"
#include "repository/key_id_match.h"
#include "repository/key_replacement.h"
#include "repository/lock_file.h"
#include "repository/read_only_lock.h"
#include "repository/registry_document.h"
#include "repository/registry_editor.h"
#include "repository/registry_members.h"
#include "repository/removal_record.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"
#include "runtime/termination_cleanup.h"
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {

namespace files = repository_files;
namespace file_io = RunTime::file_io;
namespace pt = boost::posix_time;

namespace {

const char kDefaultProduct[] = "tarvo-win";

// A key's ID or product in a message: the message reaches the terminal, the
// system log and the debug log, and the text came with the key.
std::string quoted(const std::string& text) {
    return "\"" + RunTime::visibleText(text) + "\"";
}

ExMultiple instanceNotRequired(const std::string& product) {
    return ExMultiple("InstanceID not required for " + quoted(product) + " key");
}

// A key file or instance file that is there but cannot be read (as opposed
// to one that is gone): taken for a missing key, the key would go on as what
// its registry entry alone says, and a change would record it so. A
// directory or FIFO under an instance file's name is such a file: it fails
// the load with its reason instead of quietly unmaking the key.
bool isReadFailure(int error) {
    return error != 0 && error != ENOENT && error != ENOTDIR && error != ELOOP;
}

// A key ID names the key's "active" entry and its instance file, and is
// printed wherever the key is named. XML hands a carriage return back as a
// line feed and cannot carry most other control characters at all, so with
// one of them the entry would no longer name the key in "keys" after the next
// load; and an ID that could only be shown escaped (terminal and
// bidirectional controls, bytes that are no UTF-8) would show the operator
// something other than the key's number.
bool isValidKeyId(const std::string& id) {
    return files::isPlainFileName(id) && RunTime::visibleText(id) == id;
}

// Two installed keys whose IDs are equal once the dots are gone could not be
// told apart by a lookup that ignores them, so an install that would leave
// such a pair is refused before anything changes. A key the new one replaces
// goes, and is no such pair.
void refuseKeyIdCollision(const Key& key, const Repository::Keys& installed,
                          const Repository::Keys& replaced) {
    const std::shared_ptr<const Key> other = keyIdCollision(key, installed, replaced);
    if (!other) {
        return;
    }
    throw ExKeyNotValid("Key ID " + quoted(key.keyId()) + " is too like the ID of installed key " +
                        quoted(other->keyId()) + " (product " + quoted(other->productName) +
                        "): key IDs are compared with their dots ignored");
}

// A read without the lock that a change overlapped is made again this many
// times at most; a writer's change takes a few file steps.
const int kUnlockedReadAttempts = 3;
const std::chrono::milliseconds kUnlockedReadPause(100);

// Which file "registry.xml" is, to tell whether a change replaced it while
// it was read without the lock: every change renames a new file into place.
struct FileIdentity {
    int error = 0;  // ENOENT when there is none
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed = {};

    bool operator==(const FileIdentity& other) const {
        return error == other.error && device == other.device && inode == other.inode &&
               size == other.size && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileIdentity identityOf(const std::string& path) {
    FileIdentity identity;
    struct stat status;
    identity.error = file_io::statPath(path, status, false);
    if (identity.error == 0) {
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.size = status.st_size;
        identity.changed = status.st_ctim;
    }
    return identity;
}

// Whether "registry.xml" holds `text`, the rule by which the next command
// counts a change as done.
bool registryIs(const std::string& directory, const std::string& text) {
    try {
        return readRegistryText(files::registryPath(directory)) == text;
    } catch (const std::exception&) {
        return false;
    }
}

// Why a read-only load goes on without the lock; empty when nothing needs
// saying.
std::string lockWarning(const ReadOnlyLock& lock, const std::string& path,
                        std::chrono::milliseconds wait) {
    const std::string without = "; the repository was read without the lock";
    switch (lock.state()) {
        case ReadOnlyLock::State::kHeld:
        case ReadOnlyLock::State::kNoLockFile:
            return std::string();
        case ReadOnlyLock::State::kCannotOpen:
            return "Cannot open the lock file " + path + " for reading (" +
                   systemErrorText(lock.error()) + ")" + without;
        case ReadOnlyLock::State::kCannotLock:
            return "Cannot lock " + path + " for reading (" + systemErrorText(lock.error()) + ")" +
                   without;
        case ReadOnlyLock::State::kBusy:
            break;
    }
    const long long tenths = wait.count() / 100;
    std::string seconds = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        seconds += "." + std::to_string(tenths % 10);
    }
    return "Another process held the lock " + path + " for more than " + seconds + " s" + without;
}

}  // namespace

Repository::Repository(const std::string& directory, bool validate,
                       std::vector<std::string>* warnings)
    : directory_(directory), warnings_(warnings) {
    addHandler(std::make_shared<kelmar::key::Handlers>(boost::filesystem::path(), &errors_));
    open(validate);
}

Repository::Repository(const std::string& directory, bool validate,
                       std::vector<std::string>* warnings, const ReadOnly& options)
    : directory_(directory), warnings_(warnings), readOnly_(true) {
    addHandler(std::make_shared<kelmar::key::Handlers>(boost::filesystem::path(), &errors_));
    openReadOnly(validate, options.lockWait);
}

Repository::Repository(const std::string& directory, bool validate,
                       std::vector<std::string>* warnings, const ForChange&)
    : directory_(directory), warnings_(warnings) {
    addHandler(std::make_shared<kelmar::key::Handlers>(boost::filesystem::path(), &errors_));
    openForChange(validate);
}

Repository::~Repository() = default;

std::string Repository::defaultProductName() const {
    return kDefaultProduct;
}

void Repository::checkInfo() const {
    // Only the magic line counts, so nothing past it is read: "info" may be
    // any size.
    const std::string info =
        readRepositoryFileStart(files::infoPath(directory_), files::kInfoMagicSize);
    if (info.size() < files::kInfoMagicSize ||
        info.compare(0, files::kInfoMagicSize, files::kInfoMagic) != 0) {
        throw std::runtime_error("Invalid repository: improper info");
    }
}

void Repository::addHandler(const std::shared_ptr<RepositoryHandler>& handler) {
    handlers_.push_back(handler);
    handler->attach(*this);
}

bool Repository::replaces(const Key& candidate, const Key& other, bool compareOrigin) {
    return kelmar::key::replaces(candidate, other, compareOrigin);
}

std::string Repository::normalizeServerUrl(const std::string& url) {
    return kelmar::key::normalizeServerUrl(url);
}

// ---------------------------------------------------------------- loading

void Repository::open(bool validate) {
    if (validate) {
        checkInfo();
    }
    try {
        LockFile shared(files::lockPath(directory_), true, false);
        load(false);
        return;
    } catch (const ExRepositoryRequiresWrite&) {
        // The shared lock is gone by now; another writer may run before the
        // exclusive lock is granted, which is why the load starts over.
    }
    LockFile exclusive(files::lockPath(directory_), true, true);
    const RunTime::DeferTerminationSignals whole;
    load(true);
}

// The exclusive lock a change is made under, and the termination signals
// deferred for as long as it is held: told to end half-way, the process
// finishes the change first (the change record covers only what a kill or a
// power loss interrupts). The deferral begins once the lock is granted, so
// that a command told to end while it waits for the lock ends.
struct Repository::ChangeLock {
    explicit ChangeLock(const std::string& path) : lock(path, true, true) {}

    LockFile lock;
    const RunTime::DeferTerminationSignals deferral;
};

// The load a change makes under its lock, made once: a command that opens
// the repository only to change it would otherwise read every key file
// under the shared lock and again under the exclusive one.
void Repository::openForChange(bool validate) {
    if (validate) {
        checkInfo();
    }
    changeLock_ = lockAndLoadForChange();
}

// The lock a change is made under, with the repository loaded under it: the
// one the ForChange open took, or a new one and a new load.
std::unique_ptr<Repository::ChangeLock> Repository::lockAndLoadForChange() {
    if (changeLock_) {
        return std::move(changeLock_);
    }
    auto lock = std::make_unique<ChangeLock>(files::lockPath(directory_));
    load(LoadMode::kBeforeChange);
    return lock;
}

void Repository::openReadOnly(bool validate, std::chrono::milliseconds lockWait) {
    if (validate) {
        checkInfo();
    }
    const std::string lockPath = files::lockPath(directory_);
    const std::size_t firstWarning = warnings_ != nullptr ? warnings_->size() : 0;
    for (int attempt = 1;; ++attempt) {
        const ReadOnlyLock lock(lockPath, lockWait);
        if (lock.held()) {
            load(LoadMode::kAsRead);
            return;
        }
        if (loadWithoutLock()) {
            const std::string warning = lockWarning(lock, lockPath, lockWait);
            if (!warning.empty()) {
                warn(warning);
            }
            return;
        }
        if (attempt == kUnlockedReadAttempts) {
            throw ExRepositoryRequiresWrite();
        }
        // The warnings of a read that does not count are not kept.
        if (warnings_ != nullptr) {
            warnings_->resize(firstWarning);
        }
        std::this_thread::sleep_for(kUnlockedReadPause);
    }
}

// A change that began before the load ends leaves its record or has renamed
// a new "registry.xml" into place (a change without file steps does only
// that); either tells that the keys and the document read may be of two
// different states. False then.
bool Repository::loadWithoutLock() {
    const std::string registry = files::registryPath(directory_);
    const FileIdentity before = identityOf(registry);
    try {
        load(LoadMode::kAsRead);
    } catch (const ExRepositoryRequiresWrite&) {
        // A change under way, or one a killed command left: only another
        // read can tell.
        return false;
    }
    return !intentExists(directory_) && identityOf(registry) == before;
}

void Repository::load(bool writable) {
    load(writable ? LoadMode::kWritable : LoadMode::kShared);
}

void Repository::load(LoadMode mode) {
    const bool writable = isWritable(mode);
    if (writable) {
        recoverChange(directory_);
    } else if (intentExists(directory_)) {
        throw ExRepositoryRequiresWrite();
    }
    // File steps of a change that failed belong to no registry.
    change_ = std::make_unique<RepositoryChange>(directory_);
    keys_.clear();
    const std::string path = files::registryPath(directory_);
    std::optional<std::string> text = readRegistryText(path);
    // A document read by the read-only load before is parsed again only if
    // its text changed in between; it then keeps what that load changed in
    // memory (registryChanged_ says whether it did).
    const bool unchanged = text && !pristineText_.empty() && *text == pristineText_;
    pristineText_.clear();
    pristineText_.shrink_to_fit();
    if (!unchanged) {
        registry_ = RegistryDocument();
        registry_ = text ? parseRegistryDocument(*text, path) : RegistryDocument();
        registryChanged_ = false;
    }
    editRegistry(writable).ensureHistory();
    if (mode != LoadMode::kAsRead) {
        createInstancesDirectory();
    }
    loadStoredKeys(mode);
    reconcileActive(mode);
    if (!writable) {
        // A read-only load makes no change an editor would not report.
        pristineText_ = std::move(text).value_or(std::string());
        return;
    }
    writeLoaded(mode, text);
}

// The editors report every change they make, so an unchanged document is
// serialised only where its text may not be in the serialiser's own form
// (written by hand, say), which a writable load has always rewritten; before
// a change that writes the document anyway, not even then.
void Repository::writeLoaded(LoadMode mode, const std::optional<std::string>& text) {
    if (registryChanged_ || !text || change_->hasFileSteps()) {
        applyChange(serializeRegistry(registry_));
        return;
    }
    if (mode == LoadMode::kBeforeChange) {
        return;
    }
    const std::string serialized = serializeRegistry(registry_);
    if (serialized != *text) {
        applyChange(serialized);
    }
}

void Repository::createInstancesDirectory() const {
    const std::string path = files::instancesDirectory(directory_);
    const int error = file_io::makeDirectory(path, 0755);
    if (error != 0 && error != EEXIST) {
        throw FilesystemError("Cannot create directory", path, error);
    }
}

void Repository::loadStoredKeys(LoadMode mode) {
    const std::string directory = files::keysDirectory(directory_);
    std::vector<file_io::DirectoryEntry> entries;
    if (const int error = file_io::listDirectory(directory, entries)) {
        // The error a directory iterator raises, which callers already handle.
        throw boost::filesystem::filesystem_error(
            "boost::filesystem::directory_iterator::construct", boost::filesystem::path(directory),
            boost::system::error_code(error, boost::system::system_category()));
    }
    const InstanceFileNames instances(directory_);
    for (const file_io::DirectoryEntry& entry : entries) {
        const std::string path = files::join(directory, entry.name);
        // A link is followed, and a file system that does not give types is
        // asked; a regular file needs no stat: its read checks it again.
        if (entry.type != DT_REG) {
            struct stat status;
            if (const int error = file_io::statPath(path, status, true)) {
                if (isReadFailure(error)) {
                    throw FilesystemError("Cannot open file", path, error);
                }
                continue;
            }
            if (!S_ISREG(status.st_mode)) {
                continue;
            }
        }
        std::shared_ptr<Key> key;
        try {
            key = loadKey(path, instances);
        } catch (const FilesystemError& failure) {
            if (isReadFailure(failure.errorNumber)) {
                throw;
            }
            warn("On file:" + RunTime::visibleText(path) + ": " + failure.what());
            continue;
        } catch (const std::exception& failure) {
            warn("On file:" + RunTime::visibleText(path) + ": " + failure.what());
            continue;
        }
        if (mode == LoadMode::kAsRead) {
            // Listed as installed, as every load takes it; only the next
            // change enters it in the document.
            keys_.push_back(key);
        } else {
            registerKey(key, false, isWritable(mode));
        }
    }
}

void Repository::reconcileActive(LoadMode mode) {
    // Every entry is looked up among the keys before it; sets keep the load
    // linear in the entries, where a registry may hold thousands whose
    // documents are gone. An entry belongs to a key only under that key's
    // own ID, byte for byte: registerKey enters every stored key so, and an
    // entry whose name differs from it in the dots alone is another key's
    // (an add-on whose file is gone, say), which must not pass for it.
    std::unordered_set<std::string> loadedIds;
    ReplacementIndex loaded;
    for (const std::shared_ptr<Key>& key : keys_) {
        loadedIds.insert(key->keyId());
        loaded.add(*key);
    }
    const auto keep = [&](const std::string& id, const XmlRpcValue& entry) {
        return keepActiveMember(id, entry, mode != LoadMode::kShared, loadedIds, loaded);
    };
    if (mode == LoadMode::kAsRead) {
        // The document stays as read; an entry the next change drops is only
        // left out of keys(), with the warning that change gives.
        for (std::size_t i = 0; i < registry_.active.size(); ++i) {
            keep(registry_.active.at(i).first, registry_.active.at(i).second);
        }
        return;
    }
    editRegistry(isWritable(mode)).keepActiveEntries(keep);
}

RegistryEditor Repository::editRegistry(bool writable) {
    return RegistryEditor(registry_, writable, drawSecondOfDay, &registryChanged_);
}

bool Repository::keepActiveMember(const std::string& id, const XmlRpcValue& entry, bool mayDrop,
                                  std::unordered_set<std::string>& loadedIds,
                                  ReplacementIndex& loaded) {
    try {
        std::shared_ptr<UnknownKey> unknown = unknownKeyFromEntry(id, entry);
        if (loadedIds.count(id) != 0) {
            return true;
        }
        if (loaded.anyReplacedBy(*unknown, true)) {
            if (!mayDrop) {
                throw ExRepositoryRequiresWrite();
            }
            warn("On unknown key:" + id + ": Parameter conflict");
            return false;
        }
        keys_.push_back(unknown);
        loadedIds.insert(unknown->keyId());
        loaded.add(*unknown);
        return true;
    } catch (const ExRepositoryRequiresWrite&) {
        throw;
    } catch (const std::exception& failure) {
        if (!mayDrop) {
            throw ExRepositoryRequiresWrite();
        }
        warn("On unknown key:" + id + ": " + failure.what());
        return false;
    }
}

std::shared_ptr<Key> Repository::loadKey(const std::string& path,
                                         const InstanceFileNames& instances) const {
    std::shared_ptr<Key> key = parsed_.read(readers_, path);
    const std::string id = key->keyId();
    // A key put into "keys" by hand with an ID no install accepts would make
    // every change fail to write the registry, or show the operator escapes
    // where the number should be; it is passed over like any unreadable key.
    if (RunTime::visibleText(id) != id) {
        throw ExKeyNotValid("Invalid key ID " + quoted(id));
    }
    if (instances.exists(id)) {
        if (!key->multiple) {
            throw instanceNotRequired(key->productName);
        }
        key->instanceId = readInstanceFile(*files::instancePath(directory_, id));
    }
    return key;
}

void Repository::registerKey(const std::shared_ptr<Key>& key, bool resetUpdateTime, bool writable) {
    keys_.push_back(key);
    // A backup kept of an earlier copy of the key is no longer needed.
    const std::vector<std::string> backupNames =
        editRegistry(writable).enterKey(*key, resetUpdateTime);
    for (const std::string& name : backupNames) {
        change_->deleteAfterCommit(files::kBackup, name);
    }
}

void Repository::writeRegistry(const std::string& auditLine) {
    const std::string text = serializeRegistry(registry_);
    try {
        applyChange(text);
    } catch (...) {
        // Past the rename the change stands: the next command finishes it.
        if (registryIs(directory_, text)) {
            recordAuditLine(auditLine);
        }
        throw;
    }
    recordAuditLine(auditLine);
}

void Repository::applyChange(const std::string& text) {
    checkRegistryText(text);
    const std::unique_ptr<RepositoryChange> change = std::move(change_);
    change_ = std::make_unique<RepositoryChange>(directory_);
    change->apply(text);
}

void Repository::requireWritable() const {
    if (readOnly_) {
        throw ExRepositoryRequiresWrite();
    }
}

void Repository::warn(const std::string& text) const {
    if (warnings_ != nullptr) {
        warnings_->push_back(text);
    }
}

// ---------------------------------------------------------------- lookup

std::shared_ptr<Key> Repository::findByProduct(const std::string& productName) const {
    for (const std::shared_ptr<Key>& key : keys_) {
        if (key->productName == productName && !key->multiple) {
            return key;
        }
    }
    throw ExKeyNotFound("Cannot find a key for product " + quoted(productName));
}

std::size_t Repository::findById(const std::string& keyId) const {
    if (const std::optional<std::size_t> found = findKeyById(keys_, keyId)) {
        return *found;
    }
    throw ExKeyNotFound("Cannot find a key with ID " + quoted(keyId));
}

// ---------------------------------------------------------------- install

void Repository::install(const std::string& keyData, bool backupOld,
                         const std::string& instanceId) {
    std::shared_ptr<Key> key = readers_.readKey(keyData, std::string());
    if (!instanceId.empty()) {
        key->instanceId = instanceId;
    }
    const std::string newKeyId = key->keyId();
    const std::string product = key->productName;
    if (!isValidKeyId(newKeyId)) {
        throw ExKeyNotValid("Invalid key ID " + quoted(newKeyId));
    }
    // Stored anyway, such a key could never be read back: refuse it before
    // the key it would replace has moved.
    if (!instanceId.empty() && !key->multiple) {
        throw instanceNotRequired(product);
    }
    requireWritable();
    std::string replacedId;
    {
        const std::unique_ptr<ChangeLock> lock = lockAndLoadForChange();
        refuseKeyIdCollision(*key, keys_, findReplaced(*key));
        replacedId = installLocked(keyData, key, backupOld, instanceId);
    }
    for (const std::shared_ptr<RepositoryHandler>& handler : handlers_) {
        handler->onInstall(newKeyId, product, replacedId);
    }
}

// The whole change is built first: the new key is entered from the document
// already read, under the file name drawn for it, and every key it replaces
// is taken out; writeRegistry then runs the file steps around the registry
// write, so that whatever fails or wherever the process dies, the product
// has the old keys or the new one.
std::string Repository::installLocked(const std::string& keyData, const std::shared_ptr<Key>& key,
                                      bool backupOld, const std::string& instanceId) {
    const Keys replaced = findReplaced(*key);
    checkInstanceFileFor(*key, replaced, backupOld);
    key->origin = change_->addKeyFile(keyData);
    std::vector<AuditedKey> audited;
    for (const std::shared_ptr<Key>& old : replaced) {
        removeEntry(*old, backupOld);
        keys_.erase(std::find(keys_.begin(), keys_.end(), old));
        audited.push_back(auditedKey(*old));
    }
    storeKey(key, instanceId);
    writeRegistry(installedLine(auditedKey(*key), audited));
    return replaced.empty() ? std::string() : replaced.front()->keyId();
}

// Every one, not just the first: two keys of one product, left by an older
// version or put into "keys" by hand, would otherwise stay side by side.
Repository::Keys Repository::findReplaced(const Key& key) const {
    Keys replaced;
    for (const std::shared_ptr<Key>& installed : keys_) {
        if (kelmar::key::replaces(*installed, key, false)) {
            replaced.push_back(installed);
        }
    }
    return replaced;
}

// A key without `multiple` cannot be read back while an instance file
// carries its ID; one left by an earlier key stays unless a replaced key of
// the same ID takes it along. A key with `multiple` and no instance of its
// own has the one the file gives, as it has when it is loaded.
void Repository::checkInstanceFileFor(Key& key, const Keys& replaced, bool backupOld) const {
    const bool removedWithReplaced =
        !backupOld && std::any_of(replaced.begin(), replaced.end(),
                                  [&](const auto& old) { return old->keyId() == key.keyId(); });
    if (removedWithReplaced || !instanceFileExists(directory_, key.keyId())) {
        return;
    }
    if (!key.multiple) {
        throw instanceNotRequired(key.productName);
    }
    if (key.instanceId.empty()) {
        key.instanceId = readInstanceFile(*files::instancePath(directory_, key.keyId()));
    }
}

void Repository::storeKey(const std::shared_ptr<Key>& key, const std::string& instanceId) {
    if (!instanceId.empty()) {
        change_->writeInstanceAfterCommit(key->keyId(), instanceId);
    }
    registerKey(key, true, true);
}

// ---------------------------------------------------------------- removal

void Repository::remove(const std::string& keyId, bool backupOld) {
    requireWritable();
    std::string product;
    std::string instance;
    {
        const std::unique_ptr<ChangeLock> lock = lockAndLoadForChange();
        const std::size_t index = findById(keyId);
        const std::shared_ptr<Key> key = keys_[index];
        product = key->productName;
        instance = key->instanceId;
        removeEntry(*key, backupOld);
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
        writeRegistry(removedLine(auditedKey(*key)));
    }
    for (const std::shared_ptr<RepositoryHandler>& handler : handlers_) {
        handler->onRemove(keyId, product, instance);
    }
}

void Repository::removeEntry(const Key& key, bool backupOld) {
    if (backupOld) {
        recordRemoval(key, change_->addBackup(key.origin), true);
    } else {
        change_->deleteAfterCommit(files::kKeys, key.origin);
        change_->deleteAfterCommit(files::kInstances, key.keyId());
        recordRemoval(key, std::string(), false);
    }
}

void Repository::recordRemoval(const Key& key, const std::string& backupName, bool keptBackup) {
    const XmlRpcValue record =
        removalRecord(key, backupName, keptBackup, pt::second_clock::universal_time());
    RegistryEditor editor = editRegistry(true);
    deleteForgottenInstanceFiles(editor.addHistoryRecord(record));
    editor.removeActiveEntry(key.keyId());
}

// The instance file of a forgotten removal, unless an installed key of that
// very ID owns the file now.
void Repository::deleteForgottenInstanceFiles(const std::vector<std::string>& keyIds) {
    for (const std::string& id : keyIds) {
        const bool owned = std::any_of(keys_.begin(), keys_.end(),
                                       [&](const auto& key) { return key->keyId() == id; });
        if (!owned) {
            change_->deleteAfterCommit(files::kInstances, id);
        }
    }
}

}  // namespace key
}  // namespace kelmar
