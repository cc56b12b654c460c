#include "repository/repository.h"

#include <sys/stat.h>
#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "handlers/handlers.h"
#include "key/exceptions.h"
#include "key/filesystem_error.h"
#include "repository/active_entry.h"
#include "repository/change_intent.h"
#include "repository/file_replacement.h"
#include "repository/instance_file.h"
#include "repository/key_replacement.h"
#include "repository/lock_file.h"
#include "repository/registry_document.h"
#include "repository/registry_editor.h"
#include "repository/removal_record.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "runtime/termination_cleanup.h"

namespace kelmar {
namespace key {

namespace files = repository_files;
namespace file_io = RunTime::file_io;
namespace pt = boost::posix_time;

namespace {

const char kDefaultProduct[] = "tarvo-win";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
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

bool isControlCharacter(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7f;
}

// A key ID names the key's "active" entry and its instance file. XML hands a
// carriage return back as a line feed and cannot carry most other control
// characters at all, so with one of them the entry would no longer name the
// key in "keys" after the next load.
bool isValidKeyId(const std::string& id) {
    return files::isPlainFileName(id) && std::none_of(id.begin(), id.end(), isControlCharacter);
}

}  // namespace

Repository::Repository(const std::string& directory, bool validate,
                       std::vector<std::string>* warnings)
    : directory_(directory), registry_(XmlRpcValue::newStruct()), warnings_(warnings) {
    addHandler(std::make_shared<kelmar::key::Handlers>(boost::filesystem::path(), &errors_));
    open(validate);
}

Repository::~Repository() = default;

std::string Repository::defaultProductName() const {
    return kDefaultProduct;
}

void Repository::checkInfo() const {
    const std::string info = readRepositoryFile(files::infoPath(directory_));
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

void Repository::load(bool writable) {
    if (writable) {
        recoverChange(directory_);
    } else if (intentExists(directory_)) {
        throw ExRepositoryRequiresWrite();
    }
    // File steps of a change that failed belong to no registry.
    change_ = std::make_unique<RepositoryChange>(directory_);
    keys_.clear();
    const std::string path = files::registryPath(directory_);
    const std::optional<std::string> text = readRegistryText(path);
    // A document read by the read-only load before is parsed again only if
    // its text changed in between.
    const bool unchanged = text && !pristineText_.empty() && *text == pristineText_;
    pristineText_.clear();
    if (!unchanged) {
        registry_ = XmlRpcValue::newStruct();
        registry_ = text ? parseRegistry(*text, path) : XmlRpcValue::newStruct();
    }
    RegistryEditor(registry_, writable).ensureHistory();
    createInstancesDirectory();
    loadStoredKeys(writable);
    reconcileActive(writable);
    if (!writable) {
        // A read-only load changes nothing in the document it read.
        pristineText_ = text.value_or(std::string());
        return;
    }
    // A document that comes out as it was read need not be written again:
    // the same bytes would replace it.
    const std::string serialized = serializeRegistry(registry_);
    if (!text || serialized != *text || change_->hasFileSteps()) {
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

void Repository::loadStoredKeys(bool writable) {
    const std::string directory = files::keysDirectory(directory_);
    std::vector<std::string> names;
    if (const int error = file_io::listDirectory(directory, names)) {
        // The error a directory iterator raises, which callers already handle.
        throw boost::filesystem::filesystem_error(
            "boost::filesystem::directory_iterator::construct", boost::filesystem::path(directory),
            boost::system::error_code(error, boost::system::system_category()));
    }
    for (const std::string& name : names) {
        const std::string path = files::join(directory, name);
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
        std::shared_ptr<Key> key;
        try {
            key = loadKey(path);
        } catch (const FilesystemError& failure) {
            if (isReadFailure(failure.errorNumber)) {
                throw;
            }
            warn("On file:" + path + ": " + failure.what());
            continue;
        } catch (const std::exception& failure) {
            warn("On file:" + path + ": " + failure.what());
            continue;
        }
        registerKey(key, false, writable);
    }
}

void Repository::reconcileActive(bool writable) {
    // Every entry is looked up among the keys before it; sets keep the load
    // linear in the entries, where a registry may hold thousands whose
    // documents are gone.
    std::unordered_set<std::string> loadedIds;
    ReplacementIndex loaded;
    for (const std::shared_ptr<Key>& key : keys_) {
        loadedIds.insert(withoutDots(key->keyId()));
        loaded.add(*key);
    }
    RegistryEditor(registry_, writable)
        .keepActiveEntries([&](const std::string& id, const XmlRpcValue& entry) {
            return keepActiveMember(id, entry, writable, loadedIds, loaded);
        });
}

bool Repository::keepActiveMember(const std::string& id, const XmlRpcValue& entry, bool writable,
                                  std::unordered_set<std::string>& loadedIds,
                                  ReplacementIndex& loaded) {
    try {
        std::shared_ptr<UnknownKey> unknown = unknownKeyFromEntry(id, entry);
        if (loadedIds.count(withoutDots(id)) != 0) {
            return true;
        }
        if (loaded.anyReplacedBy(*unknown, true)) {
            if (!writable) {
                throw ExRepositoryRequiresWrite();
            }
            warn("On unknown key:" + id + ": Parameter conflict");
            return false;
        }
        keys_.push_back(unknown);
        loadedIds.insert(withoutDots(unknown->keyId()));
        loaded.add(*unknown);
        return true;
    } catch (const ExRepositoryRequiresWrite&) {
        throw;
    } catch (const std::exception& failure) {
        if (!writable) {
            throw ExRepositoryRequiresWrite();
        }
        warn("On unknown key:" + id + ": " + failure.what());
        return false;
    }
}

std::shared_ptr<Key> Repository::loadKey(const std::string& path) const {
    std::shared_ptr<Key> key = parsed_.read(readers_, path);
    const std::string id = key->keyId();
    if (instanceFileExists(directory_, id)) {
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
        RegistryEditor(registry_, writable, drawSecondOfDay, &activeIndex_)
            .enterKey(*key, resetUpdateTime);
    for (const std::string& name : backupNames) {
        change_->deleteAfterCommit(files::kBackup, name);
    }
}

void Repository::writeRegistry() {
    applyChange(serializeRegistry(registry_));
}

void Repository::applyChange(const std::string& text) {
    checkRegistryText(text);
    const std::unique_ptr<RepositoryChange> change = std::move(change_);
    change_ = std::make_unique<RepositoryChange>(directory_);
    change->apply(text);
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
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (sameKeyId(keys_[i]->keyId(), keyId)) {
            return i;
        }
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
    std::string replacedId;
    {
        LockFile lock(files::lockPath(directory_), true, true);
        // Told to end half-way, the process finishes the change first; the
        // change record covers only what a kill or a power loss interrupts.
        const RunTime::DeferTerminationSignals whole;
        load(true);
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
    for (const std::shared_ptr<Key>& old : replaced) {
        removeEntry(*old, backupOld);
        keys_.erase(std::find(keys_.begin(), keys_.end(), old));
    }
    storeKey(key, instanceId);
    writeRegistry();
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
    std::string product;
    std::string instance;
    {
        LockFile lock(files::lockPath(directory_), true, true);
        const RunTime::DeferTerminationSignals whole;
        load(true);
        const std::size_t index = findById(keyId);
        const std::shared_ptr<Key> key = keys_[index];
        product = key->productName;
        instance = key->instanceId;
        removeEntry(*key, backupOld);
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
        writeRegistry();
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
    RegistryEditor editor(registry_, true);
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
