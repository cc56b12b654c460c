#pragma once
// The repository the configuration names, as the report commands read it:
// its installed keys and its registry document, read by the repository's
// read-only load, so that reading changes nothing on disk.

#include <memory>
#include <string>
#include <vector>

#include "key/key.h"
#include "repository/registry_document.h"

namespace report {

struct InstalledRepository {
    std::string directory;
    // In the repository's load order: keys read from "keys", then the keys
    // known only from their registry entries.
    std::vector<std::shared_ptr<kelmar::key::Key>> keys;
    // The registry document as loaded; not to be changed.
    kelmar::key::RegistryDocument registry;
    // What the load had to say about what it read: key files it skipped, a
    // read made without the lock.
    std::vector<std::string> warnings;
};

// Reads the repository after checking its "info" file, with the
// repository's read-only opening: nothing on disk is created or changed,
// and a user who may only read the repository can read it (without the
// lock, which a warning then says). Raises what opening the repository
// raises: the configuration's errors, the repository's load and file
// errors; for a change under way or interrupted ("lock/intent"),
// std::runtime_error "Cannot read the repository <dir> as it stands: a
// change of it is under way or was interrupted (<dir>/lock/intent records
// it). The next install or removal finishes or undoes it; try again after
// that."
InstalledRepository readInstalledRepository();

}  // namespace report
