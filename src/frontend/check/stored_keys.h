#pragma once
// The keys in the repository's "keys" folder, read as a command's load reads
// them (each file through the reader chain, then its instance file), but
// without the load's repairs: every file the load would skip, and every
// file that would make it fail, becomes a problem instead.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/check/problem.h"
#include "key/key.h"

namespace check {

struct StoredKey {
    std::string path;                       // the file in "keys"
    std::shared_ptr<kelmar::key::Key> key;  // origin = file name; instance ID read
};

struct StoredKeys {
    bool listed = false;           // "keys" could be listed at all
    std::vector<StoredKey> keys;   // the keys a load enters, sorted by file name
    std::set<std::string> others;  // names of the files a load skips or fails on
};

// Reads every entry of "keys" (in name order, so the report is the same
// from run to run).
StoredKeys readStoredKeys(const std::string& repository, Problems& problems);

// "key <ID> (product <name>)", the way the report names a key.
std::string describeKey(const kelmar::key::Key& key);

// Stored keys that another stored key takes the place of under the
// replacement rule of installs: two keys of one product that runs a single
// instance, or of products of one alias group, or two keys of the same
// number or instance. An install never leaves such a pair; a file copied
// into "keys" by hand does. One problem per key that conflicts with an
// earlier one (in name order), naming the first such. `namedFiles`, the key files "registry.xml"
// names, tells a copy of a key file from its original.
void checkDuplicates(const std::vector<StoredKey>& keys, const std::set<std::string>& namedFiles,
                     Problems& problems);

}  // namespace check
