#pragma once
// What "--inspect" reports: a key read from a source, and what installing
// it would do to the installed keys. This is the dry run of an install and
// the "is this key already installed?" question of automation.

#include <memory>
#include <string>
#include <vector>

#include "frontend/report/installed_repository.h"
#include "frontend/report/key_description.h"

namespace report {

struct Inspection {
    std::string source;
    KeyDescription key;
    // Whether the key could be compared with the installed keys; when not,
    // `reason` says why and the fields below say nothing.
    bool compared = false;
    std::string reason;
    std::string repository;
    // The IDs of the installed keys an install of the key would take out,
    // in the repository's order.
    std::vector<std::string> replaces;
    // The installed key the key's ID names (exactly, else alone with the
    // dots ignored) is of the key's product.
    bool installed = false;
    std::vector<std::string> warnings;
};

// The IDs of the keys of `installed` that an install of `key` replaces, by
// the repository's own replacement rule.
std::vector<std::string> replacedKeyIds(
    const kelmar::key::Key& key, const std::vector<std::shared_ptr<kelmar::key::Key>>& installed);

// `key`, read from `source`, compared with `installed`.
Inspection inspectKey(const std::string& source, const kelmar::key::Key& key,
                      const InstalledRepository& installed);

// `key`, read from `source`, when no repository could be read: `reason`
// says why.
Inspection inspectKeyAlone(const std::string& source, const kelmar::key::Key& key,
                           const std::string& reason);

}  // namespace report
