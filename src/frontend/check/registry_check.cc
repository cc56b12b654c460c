#include "frontend/check/registry_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "key/filesystem_error.h"
#include "repository/active_entry.h"
#include "repository/key_replacement.h"
#include "repository/registry_document.h"
#include "repository/registry_members.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace check {

namespace file_io = RunTime::file_io;
namespace files = kelmar::key::repository_files;
using kelmar::key::Key;
using kelmar::key::XmlRpcValue;

namespace {

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The parsed document, or nothing after a problem was appended. A missing
// file is an empty repository.
std::optional<kelmar::key::RegistryDocument> readDocument(const std::string& path,
                                                          Problems& problems) {
    const char kEveryCommand[] = ", so every command that opens the repository fails: ";
    try {
        const std::optional<std::string> text = kelmar::key::readRegistryText(path);
        if (!text) {
            return kelmar::key::RegistryDocument();
        }
        return kelmar::key::parseRegistryDocument(*text, path);
    } catch (const kelmar::key::FilesystemError& failure) {
        if (isDeniedToThisUser(failure.errorNumber)) {
            problems.push_back(accessProblem(path, failure.errorNumber));
            return std::nullopt;
        }
        problems.push_back({kind::kRegistry,
                            path + " cannot be read (" + systemErrorText(failure.errorNumber) +
                                ")" + kEveryCommand +
                                "make it a readable file, or restore it from a backup.",
                            path});
    } catch (const std::exception& failure) {
        problems.push_back({kind::kRegistry,
                            path + " cannot be used (" + oneLine(failure.what()) + ")" +
                                kEveryCommand + "restore it from a backup.",
                            path});
    }
    return std::nullopt;
}

// The stored keys, indexed by what an entry is compared with, so that a
// registry of many entries costs the check time in proportion to it. An
// entry is a stored key's under that key's ID byte for byte, as the load
// takes it: one whose name differs from it in the dots alone is another
// key's.
class StoredIndex {
  public:
    explicit StoredIndex(const StoredKeys& stored) : stored_(stored) {
        for (std::size_t i = 0; i < stored.keys.size(); ++i) {
            const Key& key = *stored.keys[i].key;
            byId_[key.keyId()].push_back(i);
            byOrigin_.emplace(key.origin, i);
            byProduct_.emplace(key.productName, i);
        }
    }

    // The stored key with the entry's ID, the one in the file the entry
    // names first: a copy of a key file holds the same ID, and is a
    // duplicate, not a reason to think the entry stale.
    const StoredKey* findById(const std::string& id, const std::string& fileName) const {
        const auto found = byId_.find(id);
        if (found == byId_.end()) {
            return nullptr;
        }
        for (const std::size_t i : found->second) {
            if (stored_.keys[i].key->origin == fileName) {
                return &stored_.keys[i];
            }
        }
        return &stored_.keys[found->second.front()];
    }

    // The first stored key that a load meets the entry's unknown key with
    // (Repository::replaces with the file names compared): the entry is
    // dropped then.
    const StoredKey* findReplacing(const Key& unknown) const {
        std::vector<std::size_t> candidates;
        find(byOrigin_, unknown.origin, candidates);
        find(byProduct_, unknown.productName, candidates);
        for (const kelmar::key::AliasGroup& group : kelmar::key::aliasGroups()) {
            if (unknown.productName == group[0] || unknown.productName == group[1]) {
                find(byProduct_, unknown.productName == group[0] ? group[1] : group[0], candidates);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        for (const std::size_t i : candidates) {
            if (kelmar::key::replaces(*stored_.keys[i].key, unknown, true)) {
                return &stored_.keys[i];
            }
        }
        return nullptr;
    }

  private:
    using Index = std::unordered_map<std::string, std::size_t>;

    static void find(const Index& index, const std::string& name, std::vector<std::size_t>& found) {
        const auto it = index.find(name);
        if (it != index.end()) {
            found.push_back(it->second);
        }
    }

    const StoredKeys& stored_;
    std::unordered_map<std::string, std::vector<std::size_t>> byId_;
    Index byOrigin_;
    Index byProduct_;
};

class EntryCheck {
  public:
    EntryCheck(const std::string& repository, const StoredKeys& stored, Problems& problems)
        : repository_(repository),
          registry_(files::registryPath(repository)),
          stored_(stored),
          index_(stored),
          problems_(problems) {}

    // The key the entry stands for, or null when the entry is unusable.
    std::shared_ptr<Key> check(const std::string& id, const XmlRpcValue& entry);

    // The keys of the entries checked so far whose file is gone and which
    // no stored key takes the place of: the load keeps them as installed.
    const std::vector<std::shared_ptr<Key>>& keptUnknowns() const { return keptUnknowns_; }

  private:
    void checkInstalled(const std::string& id, const Key& recorded, const StoredKey& key);
    void checkMissing(const std::string& id, const Key& recorded);
    std::string entryName(const std::string& id, const Key& recorded) const {
        return "The entry " + id + " (product " + recorded.productName + ") in " + registry_;
    }

    const std::string& repository_;
    const std::string registry_;
    const StoredKeys& stored_;
    const StoredIndex index_;
    Problems& problems_;
    std::vector<std::shared_ptr<Key>> keptUnknowns_;
};

std::shared_ptr<Key> EntryCheck::check(const std::string& id, const XmlRpcValue& entry) {
    std::shared_ptr<Key> recorded;
    try {
        recorded = kelmar::key::unknownKeyFromEntry(id, entry);
    } catch (const std::exception& failure) {
        problems_.push_back({kind::kRegistryEntry,
                             "The entry " + id + " in " + registry_ + " cannot be used (" +
                                 oneLine(failure.what()) +
                                 "): the next command that opens the repository drops it; "
                                 "install the key again if it is still wanted.",
                             registry_});
        return nullptr;
    }
    if (const StoredKey* key = index_.findById(id, recorded->origin)) {
        checkInstalled(id, *recorded, *key);
    } else {
        checkMissing(id, *recorded);
        if (!index_.findReplacing(*recorded)) {
            keptUnknowns_.push_back(recorded);
        }
    }
    return recorded;
}

// The key is stored; the entry may still say something else of it, which
// the next load rewrites.
void EntryCheck::checkInstalled(const std::string& id, const Key& recorded, const StoredKey& key) {
    if (recorded.origin != key.key->origin) {
        problems_.push_back({kind::kRegistryEntry,
                             entryName(id, recorded) + " names the key file \"" + recorded.origin +
                                 "\", but the key is stored in " + key.path +
                                 ": the next command that opens the repository corrects the "
                                 "entry.",
                             registry_});
    }
    if (recorded.productName != key.key->productName) {
        problems_.push_back({kind::kRegistryEntry,
                             entryName(id, recorded) + " names another product than the key in " +
                                 key.path + " (" + key.key->productName +
                                 "): the next command that opens the repository corrects the "
                                 "entry.",
                             registry_});
    }
}

void EntryCheck::checkMissing(const std::string& id, const Key& recorded) {
    const std::optional<std::string> path = files::keyFilePath(repository_, recorded.origin);
    if (path && stored_.others.count(recorded.origin) != 0) {
        // Its file is there but is no key a load enters: reported with the file.
        return;
    }
    const StoredKey* replacing = index_.findReplacing(recorded);
    if (replacing && replacing->key->origin == recorded.origin) {
        problems_.push_back({kind::kKeyMismatch,
                             entryName(id, recorded) + " names " + replacing->path +
                                 ", which holds " + describeKey(*replacing->key) +
                                 ": the next command that opens the repository drops the "
                                 "entry; install key " +
                                 id + " again if it is still wanted.",
                             replacing->path});
        return;
    }
    const std::string named =
        path ? *path : "\"" + recorded.origin + "\", which is no file name in the keys folder";
    std::string text = entryName(id, recorded) + " names the key file " + named;
    if (path) {
        text += ", which is missing";
    }
    if (replacing) {
        text += ", and " + describeKey(*replacing->key) + " in " + replacing->path +
                " takes its place: the next command that opens the repository drops the entry.";
    } else {
        text +=
            ": install the key again, or take the entry out (corvent --remove-additional "
            "--key-file=" +
            id + ").";
    }
    problems_.push_back({kind::kKeyFileMissing, text, path.value_or(registry_)});
}

// Key files that no entry names, by key ID or by file name.
void checkUnregistered(const StoredKeys& stored, const std::set<std::string>& ids,
                       const std::set<std::string>& fileNames, const std::string& registry,
                       Problems& problems) {
    for (const StoredKey& key : stored.keys) {
        if (ids.count(key.key->keyId()) != 0 || fileNames.count(key.key->origin) != 0) {
            continue;
        }
        problems.push_back({kind::kKeyFileUnregistered,
                            key.path + " holds " + describeKey(*key.key) + ", which " + registry +
                                " does not list: the next command that opens the repository "
                                "enters it as installed; move the file out of the keys folder "
                                "if it is not to be installed.",
                            key.path});
    }
}

// Installed keys whose IDs are equal once the dots are gone, and of which
// neither takes the other's place (such a pair is a duplicate, reported as
// one): an install no longer lets two such keys stand side by side, and an
// ID typed without its dots names neither of them. One problem per key that
// clashes with an earlier one, stored keys first, naming the first such.
void checkIdClashes(const StoredKeys& stored, const std::vector<std::shared_ptr<Key>>& unknowns,
                    const std::string& registry, Problems& problems) {
    struct Installed {
        const Key* key;
        std::string path;  // its file in "keys", or the registry for a key whose file is gone
        std::string place;
    };
    std::vector<Installed> installed;
    for (const StoredKey& key : stored.keys) {
        installed.push_back({key.key.get(), key.path, "in " + key.path});
    }
    for (const std::shared_ptr<Key>& key : unknowns) {
        installed.push_back({key.get(), registry, "entered in " + registry});
    }
    std::unordered_map<std::string, std::vector<std::size_t>> byDotlessId;
    for (std::size_t later = 0; later < installed.size(); ++later) {
        const Key& second = *installed[later].key;
        std::vector<std::size_t>& earlier = byDotlessId[kelmar::key::withoutDots(second.keyId())];
        for (const std::size_t first : earlier) {
            const Key& other = *installed[first].key;
            if (other.keyId() == second.keyId() || kelmar::key::replaces(other, second, false) ||
                kelmar::key::replaces(second, other, false)) {
                continue;
            }
            problems.push_back(
                {kind::kKeyIdClash,
                 describeKey(other) + " " + installed[first].place + " and " + describeKey(second) +
                     " " + installed[later].place +
                     " have key IDs that differ only in their dots, so an ID given without "
                     "them names neither: give each by its exact ID, and remove the one that "
                     "is not wanted (corvent --remove-additional --key-file=<its ID>).",
                 installed[later].path});
            break;
        }
        earlier.push_back(later);
    }
}

}  // namespace

std::set<std::string> checkRegistry(const std::string& repository, const StoredKeys& stored,
                                    Problems& problems) {
    const std::string path = files::registryPath(repository);
    const std::optional<kelmar::key::RegistryDocument> document = readDocument(path, problems);
    std::set<std::string> fileNames;
    if (!document || !stored.listed) {
        return fileNames;
    }
    std::set<std::string> ids;
    EntryCheck entries(repository, stored, problems);
    for (std::size_t i = 0; i < document->active.size(); ++i) {
        const std::pair<std::string, XmlRpcValue>& member = document->active.at(i);
        if (const std::shared_ptr<Key> recorded = entries.check(member.first, member.second)) {
            ids.insert(member.first);
            fileNames.insert(recorded->origin);
        }
    }
    checkUnregistered(stored, ids, fileNames, path, problems);
    checkIdClashes(stored, entries.keptUnknowns(), path, problems);
    return fileNames;
}

}  // namespace check
