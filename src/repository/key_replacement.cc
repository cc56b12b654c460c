#include "repository/key_replacement.h"

namespace kelmar {
namespace key {

namespace {

bool inOneAliasGroup(const std::string& first, const std::string& second) {
    for (const AliasGroup& group : aliasGroups()) {
        const bool hasFirst = first == group[0] || first == group[1];
        const bool hasSecond = second == group[0] || second == group[1];
        if (hasFirst && hasSecond) {
            return true;
        }
    }
    return false;
}

bool replacesSameProduct(const Key& candidate, const Key& other) {
    if (!other.multiple) {
        return true;
    }
    if (candidate.keyNumber == other.keyNumber) {
        return true;
    }
    return !candidate.instanceId.empty() && candidate.instanceId == other.instanceId;
}

}  // namespace

const std::array<AliasGroup, 4>& aliasGroups() {
    static const std::array<AliasGroup, 4> groups = {{
        {"tarvo-win", "tarvo-unified"},
        {"tarvo-unix", "tarvo-unified"},
        {"zur-unix", "zur-unified"},
        {"zur-win", "zur-unified"},
    }};
    return groups;
}

bool replaces(const Key& candidate, const Key& other, bool compareOrigin) {
    if (compareOrigin && candidate.origin == other.origin) {
        return true;
    }
    if (candidate.productName == other.productName) {
        return replacesSameProduct(candidate, other);
    }
    return inOneAliasGroup(candidate.productName, other.productName);
}

}  // namespace key
}  // namespace kelmar
