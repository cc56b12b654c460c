#pragma once
// What the report commands say about one record of the registry's history:
// a key that was removed, or replaced by an install. The records are read as
// the registry holds them, newest first; a member a record lacks (or holds
// in another type) is empty. The update ticket a record keeps is a
// credential and is never described.

#include <optional>
#include <string>
#include <vector>

#include "repository/xmlrpc_value.h"

namespace report {

struct HistoryDescription {
    std::optional<std::string> id;  // the removed key's ID
    std::optional<std::string> product;
    std::optional<std::string> removed;     // when, UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::optional<std::string> backup;      // its file in "backup", when kept
    std::optional<std::string> instanceId;  // for a key issued for several instances
    std::optional<std::string> managedBy;
    std::optional<std::string> serverUrl;  // where the key was to be updated from
};

// The records of the "history" array of the registry root `registry`, in
// order; none when there is no such array. Items that are not structs are
// skipped.
std::vector<HistoryDescription> describeHistory(const kelmar::key::XmlRpcValue& registry);

}  // namespace report
