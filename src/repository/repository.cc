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
#include "repository/active_entry.h"
#include "repository/file_replacement.h"
#include "key/filesystem_error.h"
#include "repository/instance_file.h"
#include "repository/key_replacement.h"
#include "repository/lock_file.h"
#include "repository/pending_file_changes.h"
#include "repository/registry_document.h"
#include "repository/registry_editor.h"
#include "repository/removal_record.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace files = repository_files;
namespace file_io = RunTime::file_io;
namespace pt = boost::posix_time;

// Deleted when it goes out of scope unless keep() was called: a key file that
// no registry will ever name must not turn up as installed at the next load.
class PendingKeyFile {
  public:
    PendingKeyFile(const std::string& repository, std::string name)
        : path_(files::join(files::keysDirectory(repository), name)), name_(std::move(name)) {}
    ~PendingKeyFile() {
        if (!kept_) {
            file_io::unlinkFile(path_);
        }
    }
    PendingKeyFile(const PendingKeyFile&) = delete;
    PendingKeyFile& operator=(const PendingKeyFile&) = delete;

    const std::string& name() const { return name_; }
    void keep() { kept_ = true; }

  private:
    std::string path_;
    std::string name_;
    bool kept_ = false;
};

namespace {

const char kDefaultProduct[] = "tarvo-win";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

ExMultiple instanceNotRequired(const std::string& product) {
    return ExMultiple("InstanceID not required for " + quoted(product) + " key");
}

std::string readWholeFile(const std::string& path) {
    std::string bytes;
    if (const int error = file_io::readFile(path, bytes, file_io::kNoSizeLimit)) {
        throw FilesystemError("Cannot open file", path, error);
    }
    return bytes;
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
    const std::string info = readWholeFile(files::infoPath(directory_));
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
    load(true);
}

void Repository::load(bool writable) {
    // Deletions left over from an update that failed belong to no registry.
    changes_ = PendingFileChanges();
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
    if (!text || serialized != *text || !changes_.empty()) {
        writeRegistryText(directory_, serialized);
        changes_.commit();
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
        if (file_io::statPath(path, status, true) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        std::shared_ptr<Key> key;
        try {
            key = loadKey(path);
        } catch (const std::exception& failure) {
            warn("On file:" + path + ": " + failure.what());
            continue;
        }
        registerKey(key, false, writable);
    }
}

void Repository::reconcileActive(bool writable) {
    // Looked up once per entry: a set keeps the load linear in the keys.
    std::unordered_set<std::string> loadedIds;
    for (const std::shared_ptr<Key>& key : keys_) {
        loadedIds.insert(withoutDots(key->keyId()));
    }
    RegistryEditor(registry_, writable)
        .keepActiveEntries([&](const std::string& id, const XmlRpcValue& entry) {
            return keepActiveMember(id, entry, writable, loadedIds);
        });
}

bool Repository::keepActiveMember(const std::string& id, const XmlRpcValue& entry, bool writable,
                                  std::unordered_set<std::string>& loadedIds) {
    try {
        std::shared_ptr<UnknownKey> unknown = unknownKeyFromEntry(id, entry);
        if (loadedIds.count(withoutDots(id)) != 0) {
            return true;
        }
        for (const std::shared_ptr<Key>& installed : keys_) {
            if (kelmar::key::replaces(*installed, *unknown, true)) {
                if (!writable) {
                    throw ExRepositoryRequiresWrite();
                }
                warn("On unknown key:" + id + ": Parameter conflict");
                return false;
            }
        }
        keys_.push_back(unknown);
        loadedIds.insert(withoutDots(unknown->keyId()));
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
        RegistryEditor(registry_, writable).enterKey(*key, resetUpdateTime);
    for (const std::string& name : backupNames) {
        if (std::optional<std::string> path = files::backupFilePath(directory_, name)) {
            changes_.deleteLater(*path);
        }
    }
}

void Repository::writeRegistry() {
    ::kelmar::key::writeRegistry(directory_, registry_);
    changes_.commit();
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
    if (!files::isPlainFileName(newKeyId)) {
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
        load(true);
        replacedId = installLocked(keyData, *key, backupOld, instanceId);
    }
    for (const std::shared_ptr<RepositoryHandler>& handler : handlers_) {
        handler->onInstall(newKeyId, product, replacedId);
    }
}

// The new document is stored and synced before the replaced key moves, and
// the replaced key's file comes back if the new registry cannot be written:
// whatever fails, the product keeps a key, the old one or the new one.
std::string Repository::installLocked(const std::string& keyData, const Key& key, bool backupOld,
                                      const std::string& instanceId) {
    const std::shared_ptr<Key> replaced = findReplaced(key);
    checkInstanceFileFor(key, replaced.get(), backupOld);
    PendingKeyFile newFile(directory_, storeKeyFile(directory_, keyData));
    std::string replacedId;
    try {
        if (replaced) {
            replacedId = replaced->keyId();
            removeEntry(*replaced, backupOld);
            keys_.erase(std::find(keys_.begin(), keys_.end(), replaced));
        }
        storeKey(newFile.name(), key, instanceId);
        writeRegistry();
    } catch (...) {
        changes_.rollback();
        // A replaced key that could not be put back leaves the new one as
        // the product's only key.
        if (replaced && !keyFileStored(*replaced)) {
            newFile.keep();
        }
        throw;
    }
    newFile.keep();
    return replacedId;
}

std::shared_ptr<Key> Repository::findReplaced(const Key& key) const {
    for (const std::shared_ptr<Key>& installed : keys_) {
        if (kelmar::key::replaces(*installed, key, false)) {
            return installed;
        }
    }
    return nullptr;
}

// A key without `multiple` cannot be read back while an instance file
// carries its ID; one left by an earlier key stays unless the replaced key
// of the same ID takes it along.
void Repository::checkInstanceFileFor(const Key& key, const Key* replaced, bool backupOld) const {
    if (key.multiple || !instanceFileExists(directory_, key.keyId())) {
        return;
    }
    const bool removedWithReplaced = replaced && !backupOld && replaced->keyId() == key.keyId();
    if (!removedWithReplaced) {
        throw instanceNotRequired(key.productName);
    }
}

bool Repository::keyFileStored(const Key& key) const {
    const std::optional<std::string> path = files::keyFilePath(directory_, key.origin);
    struct stat status;
    return path && file_io::statPath(*path, status, false) == 0;
}

void Repository::storeKey(const std::string& keyFileName, const Key& key,
                          const std::string& instanceId) {
    if (!instanceId.empty()) {
        writeInstanceFile(directory_, key.keyId(), instanceId);
    }
    const std::optional<std::string> path = files::keyFilePath(directory_, keyFileName);
    registerKey(loadKey(*path), true, true);
}

// ---------------------------------------------------------------- removal

void Repository::remove(const std::string& keyId, bool backupOld) {
    std::string product;
    std::string instance;
    {
        LockFile lock(files::lockPath(directory_), true, true);
        load(true);
        const std::size_t index = findById(keyId);
        const std::shared_ptr<Key> key = keys_[index];
        product = key->productName;
        instance = key->instanceId;
        try {
            removeEntry(*key, backupOld);
            keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(index));
            writeRegistry();
        } catch (...) {
            changes_.rollback();
            throw;
        }
    }
    for (const std::shared_ptr<RepositoryHandler>& handler : handlers_) {
        handler->onRemove(keyId, product, instance);
    }
}

void Repository::removeEntry(const Key& key, bool backupOld) {
    if (backupOld) {
        const std::optional<std::string> path = files::keyFilePath(directory_, key.origin);
        const BackupMove move = moveIntoBackup(directory_, path);
        if (move.moved) {
            changes_.moved(*path, move.path);
        }
        recordRemoval(key, move.name, true);
    } else {
        deleteKeyFiles(key);
        recordRemoval(key, std::string(), false);
    }
}

// The key file goes once the registry no longer names it. The instance file
// goes at once: a new key of the same ID, read back before the registry is
// written, must not find it.
void Repository::deleteKeyFiles(const Key& key) {
    if (const std::optional<std::string> path = files::keyFilePath(directory_, key.origin)) {
        changes_.deleteLater(*path);
    }
    removeInstanceFile(directory_, key.keyId());
}

void Repository::deleteInstanceFileLater(const std::string& keyId) {
    if (const std::optional<std::string> path = files::instancePath(directory_, keyId)) {
        changes_.deleteLater(*path);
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
            deleteInstanceFileLater(id);
        }
    }
}

}  // namespace key
}  // namespace kelmar
