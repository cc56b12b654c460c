#pragma once
// The audit trail: one line in the system log for every change of the
// installed keys, whatever the Debug value, so that an operator can tell
// afterwards which key came and went, and when (the system log stamps it).
//
//   installed key <ID> (product <product>)
//   installed key <ID> (product <product>) replacing <ID> (product <product>)[, ...]
//   removed key <ID> (product <product>)
//
// A key issued for several instances names its instance as well:
// "(product <product>, instance <instance ID>)". Values come from key
// documents: a control character in one is written as "\xNN", so that one
// change is always one line.
//
// The line is written only once the change is committed (the new
// "registry.xml" in place); a load that brings the document in line with
// "keys" changes no installed key and writes none.

#include <string>
#include <vector>

#include "key/key.h"

namespace kelmar {
namespace key {

struct AuditedKey {
    std::string id;
    std::string product;
    std::string instanceId;  // empty for none
};

AuditedKey auditedKey(const Key& key);

// The line of an install of `key` that took out `replaced` (in order).
std::string installedLine(const AuditedKey& key, const std::vector<AuditedKey>& replaced);

// The line of the removal of `key`.
std::string removedLine(const AuditedKey& key);

// Writes `line` to the system log at Info, and to the debug log (unless it
// is switched off), whatever the Debug value. Never throws.
void recordAuditLine(const std::string& line) noexcept;

}  // namespace key
}  // namespace kelmar
