#pragma once
// The repository the configuration names, as the report commands read it:
// its installed keys and its registry document, read by the repository's
// read-only load, so that reading changes nothing on disk.

#include <memory>
#include <string>
#include <vector>

#include "key/key.h"
#include "repository/xmlrpc_value.h"

namespace report {

struct InstalledRepository {
    std::string directory;
    // In the repository's load order: keys read from "keys", then the keys
    // known only from their registry entries.
    std::vector<std::shared_ptr<kelmar::key::Key>> keys;
    // The registry root as loaded; not to be changed.
    kelmar::key::XmlRpcValue registry;
    // What the load had to say about what it read: key files it skipped, a
    // read made without the lock.
    std::vector<std::string> warnings;
};

// Reads the repository after checking its "info" file. Raises what opening
// the repository raises: the configuration's errors, the repository's
// load, lock and file errors.
InstalledRepository readInstalledRepository();

}  // namespace report
