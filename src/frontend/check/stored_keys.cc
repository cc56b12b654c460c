/*
 * Reads the keys folder as a command's load does, but turns every file the load would skip or fail
 * on into a problem, and then finds stored keys that conflict under the replacement rule.
 * readStoredKeys lists the folder, sorts the names and hands each one to readEntry. readEntry
 * stats the file, reads it through the reader chain and then checks its instance file through
 * readInstance. A name that clears all three steps lands in `keys`, and every other name lands in
 * `others`. checkDuplicates walks `keys` in that name order, and EarlierKeys finds the earliest
 * stored key that a later one conflicts with.
 */
#include "frontend/check/stored_keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "key/filesystem_error.h"
#include "key/key_readers.h"
#include "repository/active_entry.h"
#include "repository/instance_file.h"
#include "repository/key_replacement.h"
#include "repository/parsed_keys.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace check {

namespace file_io = RunTime::file_io;
namespace files = kelmar::key::repository_files;
using kelmar::key::FilesystemError;
using kelmar::key::Key;

namespace {

// What the load takes for a file that is gone (skipped) rather than one it
// cannot read (which fails the whole load).
bool isReadFailure(int error) {
    // Zero means no error. ENOENT, ENOTDIR and ELOOP mean the file is gone or its link dangles, so
    // the load skips it. Any other errno, for example EIO, stops the load; callers test for access
    // denial before calling this.
    return error != 0 && error != ENOENT && error != ENOTDIR && error != ELOOP;
}

// Replaces each line break in an error text with a space, so that a problem always stays on one
// line.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

const char kMoveOut[] = "move it out of the keys folder";

void addUnreadable(Problems& problems, const std::string& path, const std::string& what) {
    problems.push_back({kind::kKeyFileUnreadable, path + " " + what, path});
}

void addLoadFailure(Problems& problems, const std::string& path, const std::string& reason) {
    addUnreadable(problems, path,
                  "cannot be read (" + oneLine(reason) +
                      "), so every command that opens the repository fails: make it readable "
                      "or " +
                      kMoveOut + ".");
}

// The instance file of a key read from `path`, as the load reads it. False,
// with the problem appended, when the load would not enter the key.
bool readInstance(const std::string& repository, const std::string& path, Key& key,
                  Problems& problems) {
    const std::string id = key.keyId();
    // When instancePath yields no path for this ID, the problem names the instances folder
    // instead, so the message still points at a place on disk.
    const std::string instance =
        files::instancePath(repository, id).value_or(files::instancesDirectory(repository));
    try {
        // Having no instance file is the usual case: the key is entered as read, with no instance
        // ID.
        if (!kelmar::key::instanceFileExists(repository, id)) {
            return true;
        }
        // A key not issued for several instances must not have an instance file. The load ignores
        // such a key, so the key is reported here and not entered.
        if (!key.multiple) {
            problems.push_back({kind::kInstanceFile,
                                instance + " is there, but " + describeKey(key) + " in " + path +
                                    " is not issued for several instances, so the repository "
                                    "ignores the key: delete " +
                                    instance + ".",
                                instance});
            return false;
        }
        // Only keys with `multiple` get an instance ID, and EarlierKeys later indexes that ID
        // together with the product.
        key.instanceId = kelmar::key::readInstanceFile(instance);
        return true;
    } catch (const FilesystemError& failure) {
        // Denial to this user gets the shared access problem. Any other failure is one that would
        // make the load itself fail.
        if (isDeniedToThisUser(failure.errorNumber)) {
            problems.push_back(accessProblem(instance, failure.errorNumber));
            return false;
        }
        problems.push_back({kind::kInstanceFile,
                            "The instance file " + instance + " of " + describeKey(key) +
                                " cannot be read (" + systemErrorText(failure.errorNumber) +
                                "), so every command that opens the repository fails: make it "
                                "a readable file holding the instance ID, or delete it.",
                            instance});
        return false;
    }
}

// One entry of "keys": appended to `stored` when a load would enter it.
void readEntry(const std::string& repository, const std::string& name,
               const kelmar::key::KeyReaders& readers, StoredKeys& stored, Problems& problems) {
    // The third argument true makes statPath follow links (cleanUpSource uses false to see the
    // link itself), so a link is judged by its target.
    const std::string path = files::join(files::keysDirectory(repository), name);
    struct stat status;
    if (const int error = file_io::statPath(path, status, true)) {
        // On every rejecting path below, the name is recorded in `others` before returning.
        stored.others.insert(name);
        if (isDeniedToThisUser(error)) {
            problems.push_back(accessProblem(path, error));
        } else if (isReadFailure(error)) {
            addLoadFailure(problems, path, systemErrorText(error));
        } else {
            // What is left here is ENOENT, ENOTDIR or ELOOP on a name the listing has just
            // returned, which means a link whose target is missing or loops.
            addUnreadable(problems, path,
                          "is a symbolic link to nothing; the repository ignores it: delete it.");
        }
        return;
    }
    // A folder, FIFO or device is ignored by the load rather than failing it, so it is reported
    // with the advice to move it out of the folder.
    if (!S_ISREG(status.st_mode)) {
        stored.others.insert(name);
        addUnreadable(
            problems, path,
            std::string("is not a regular file; the repository ignores it: ") + kMoveOut + ".");
        return;
    }
    std::shared_ptr<Key> key;
    try {
        // Read as the load reads it: a file past the key bound fails every
        // command, and is not read any further than that here either.
        key = readers.readKeyFromFile(path, kelmar::key::readStoredKeyFile(path));
    } catch (const FilesystemError& failure) {
        // Read errors get the same three-way split as stat errors: denied to this user, failing
        // the load, or ignored.
        stored.others.insert(name);
        if (isDeniedToThisUser(failure.errorNumber)) {
            problems.push_back(accessProblem(path, failure.errorNumber));
        } else if (isReadFailure(failure.errorNumber)) {
            addLoadFailure(problems, path, failure.what());
        } else {
            addUnreadable(problems, path,
                          "cannot be opened (" + std::string(failure.what()) +
                              "); the repository ignores it: " + kMoveOut + ".");
        }
        return;
    } catch (const std::exception& failure) {
        stored.others.insert(name);
        addUnreadable(problems, path,
                      "holds no key the program can read (" + oneLine(failure.what()) +
                          "); the repository ignores it: " + kMoveOut + ".");
        return;
    }
    // A key rejected by readInstance goes to `others`, just as an unreadable file does.
    if (!readInstance(repository, path, *key, problems)) {
        stored.others.insert(name);
        return;
    }
    stored.keys.push_back({path, key});
}

}  // namespace

std::string describeKey(const Key& key) {
    return "key " + key.keyId() + " (product " + key.productName + ")";
}

StoredKeys readStoredKeys(const std::string& repository, Problems& problems) {
    // `listed` stays false on every early return, which lets callers tell an unlistable folder
    // from an empty one.
    StoredKeys stored;
    const std::string directory = files::keysDirectory(repository);
    std::vector<std::string> names;
    if (const int error = file_io::listDirectory(directory, names)) {
        // A missing folder is the layout check's; any other failure fails
        // every load.
        if (isDeniedToThisUser(error)) {
            problems.push_back(accessProblem(directory, error));
        } else if (error != ENOENT && error != ENOTDIR) {
            problems.push_back({kind::kFolder,
                                "The folder " + directory + " cannot be listed (" +
                                    systemErrorText(error) +
                                    "), so every command that opens the repository fails: make "
                                    "it readable for the user who runs corvent.",
                                directory});
        }
        return stored;
    }
    stored.listed = true;
    // Sorting fixes what "earlier" means in checkDuplicates. For example, when a.key and b.key
    // hold one key and the registry names neither, b.key is the path of the problem.
    std::sort(names.begin(), names.end());
    // One reader chain serves every file in the folder.
    const kelmar::key::KeyReaders readers;
    for (const std::string& name : names) {
        readEntry(repository, name, readers, stored, problems);
    }
    return stored;
}

namespace {

// The problem of two files holding one key: the copy is the file the
// registry does not name, where that tells them apart.
Problem sameKeyTwice(const StoredKey& earlier, const StoredKey& later,
                     const std::set<std::string>& namedFiles) {
    // `origin` is the key's file name, which is compared against the file names the registry
    // names.
    const bool earlierNamed = namedFiles.count(earlier.key->origin) != 0;
    const bool laterNamed = namedFiles.count(later.key->origin) != 0;
    // When exactly one of the two is named, that one is the original. For example, if the registry
    // names only b.key, then a.key is reported as a copy of b.key. When both or neither are named,
    // they cannot be told apart, so the problem carries the later path.
    if (earlierNamed != laterNamed) {
        const StoredKey& original = earlierNamed ? earlier : later;
        const StoredKey& copy = earlierNamed ? later : earlier;
        return {kind::kDuplicateKey,
                copy.path + " is a copy of " + original.path + " (" + describeKey(*copy.key) +
                    "): move it out of the keys folder.",
                copy.path};
    }
    return {kind::kDuplicateKey,
            earlier.path + " and " + later.path + " both hold " + describeKey(*later.key) +
                ": move one of them out of the keys folder.",
            later.path};
}

// The keys seen so far, indexed by what the replacement rule compares, so
// that finding the first one a key conflicts with does not scan them all: a
// product issued for many instances may have thousands of keys side by side.
class EarlierKeys {
  public:
    // emplace never overwrites, so each index keeps the first position added for its key. Because
    // keys are added in name order, after keys 0 and 3 of product P, byProduct_[P] is still 0.
    void add(const Key& key, std::size_t index) {
        byProduct_.emplace(key.productName, index);
        if (!key.multiple) {
            singleByProduct_.emplace(key.productName, index);
        }
        byNumber_.emplace(pair(key.productName, key.keyNumber), index);
        if (!key.instanceId.empty()) {
            byInstance_.emplace(pair(key.productName, key.instanceId), index);
        }
    }

    // The first key added of which one of it and `key` takes the other's
    // place (Repository::replaces either way round).
    std::optional<std::size_t> firstTakingPlaceOf(const Key& key,
                                                  const std::vector<StoredKey>& keys) const {
        std::vector<std::size_t> candidates;
        const std::string& product = key.productName;
        // A single-instance key looks up the earliest key of its product. A multiple key looks up
        // the earliest single-instance key of its product and the earliest key with the same
        // number, or with the same instance ID.
        if (!key.multiple) {
            find(byProduct_, product, candidates);
        } else {
            find(singleByProduct_, product, candidates);
            find(byNumber_, pair(product, key.keyNumber), candidates);
            if (!key.instanceId.empty()) {
                find(byInstance_, pair(product, key.instanceId), candidates);
            }
        }
        // For a product in an alias group, the earliest key of the partner product is also a
        // candidate.
        for (const kelmar::key::AliasGroup& group : kelmar::key::aliasGroups()) {
            if (product == group[0] || product == group[1]) {
                const std::string other = product == group[0] ? group[1] : group[0];
                find(byProduct_, other, candidates);
            }
        }
        // Candidates are tried in index order, and replaces is checked in both directions. A
        // duplicate candidate index only repeats a check, and the lowest index that matches is
        // returned.
        std::sort(candidates.begin(), candidates.end());
        for (const std::size_t index : candidates) {
            const Key& candidate = *keys[index].key;
            if (kelmar::key::replaces(candidate, key, false) ||
                kelmar::key::replaces(key, candidate, false)) {
                return index;
            }
        }
        return std::nullopt;
    }

  private:
    using Index = std::unordered_map<std::string, std::size_t>;

    // The NUL separator keeps product and value apart, so product "ab" with number "c" never
    // matches product "a" with number "bc".
    static std::string pair(const std::string& product, const std::string& value) {
        return product + '\0' + value;
    }
    static void find(const Index& index, const std::string& name, std::vector<std::size_t>& found) {
        const auto it = index.find(name);
        if (it != index.end()) {
            found.push_back(it->second);
        }
    }

    Index byProduct_;
    Index singleByProduct_;
    Index byNumber_;
    Index byInstance_;
};

}  // namespace

void checkDuplicates(const std::vector<StoredKey>& keys, const std::set<std::string>& namedFiles,
                     Problems& problems) {
    EarlierKeys earlier;
    for (std::size_t later = 0; later < keys.size(); ++later) {
        const Key& second = *keys[later].key;
        // The lookup runs before add, so a key is never matched against itself. The key is still
        // added when it conflicts, so it can be the first entry that a later key hits.
        const std::optional<std::size_t> match = earlier.firstTakingPlaceOf(second, keys);
        earlier.add(second, later);
        if (!match) {
            continue;
        }
        const Key& first = *keys[*match].key;
        // The same key ID in two files is a copy. Different IDs where one replaces the other get
        // the removal advice, and the problem is filed on the later path.
        if (first.keyId() == second.keyId()) {
            problems.push_back(sameKeyTwice(keys[*match], keys[later], namedFiles));
            continue;
        }
        problems.push_back(
            {kind::kDuplicateKey,
             "Both " + describeKey(first) + " in " + keys[*match].path + " and " +
                 describeKey(second) + " in " + keys[later].path +
                 " are installed, but one takes the other's place: remove the one that is not "
                 "wanted (corvent --remove-additional --key-file=<its ID>).",
             keys[later].path});
    }
}

}  // namespace check
