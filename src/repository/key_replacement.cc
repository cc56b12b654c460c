/*
 * Decides whether one key takes another's place, either pairwise through replaces() or against
 * many added keys through ReplacementIndex. Both test the same fields in the same order: the
 * origin when asked, then the product, then the alias groups. The index keeps these fields in hash
 * sets, encoding product-scoped values with pairOf, so one lookup stands in for a scan of every
 * key.
 */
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
    // When other is not multi-instance, sharing the product is enough; otherwise the key numbers
    // or the instance IDs must agree.
    if (!other.multiple) {
        return true;
    }
    if (candidate.keyNumber == other.keyNumber) {
        return true;
    }
    // An empty instance ID never matches, so keys without one are told apart by key number alone.
    return !candidate.instanceId.empty() && candidate.instanceId == other.instanceId;
}

// The product's length goes first, so that no two different pairs make the
// same text, whatever bytes the names hold.
std::string pairOf(const std::string& product, const std::string& value) {
    // Example: product "ab" with value "c" gives "2:abc", while product "a" with value "bc" gives
    // "1:abc".
    return std::to_string(product.size()) + ':' + product + value;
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

void ReplacementIndex::add(const Key& key) {
    origins_.insert(key.origin);
    products_.insert(key.productName);
    numbers_.insert(pairOf(key.productName, key.keyNumber));
    if (!key.instanceId.empty()) {
        instances_.insert(pairOf(key.productName, key.instanceId));
    }
}

bool ReplacementIndex::anyReplacedBy(const Key& other, bool compareOrigin) const {
    if (compareOrigin && origins_.count(other.origin) != 0) {
        return true;
    }
    const std::string& product = other.productName;
    if (products_.count(product) != 0) {
        // The index holds the candidate side, so other's key number and instance ID are checked
        // against every added key of that product at once.
        if (!other.multiple || numbers_.count(pairOf(product, other.keyNumber)) != 0) {
            return true;
        }
        if (!other.instanceId.empty() && instances_.count(pairOf(product, other.instanceId)) != 0) {
            return true;
        }
    }
    // Another product of one of its alias groups.
    for (const AliasGroup& group : aliasGroups()) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const char* partner = group[1 - i];
            // For the group {"tarvo-win", "tarvo-unified"}, a tarvo-win key matches once any
            // tarvo-unified key was added, and the other way round.
            if (product == group[i] && product != partner && products_.count(partner) != 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace key
}  // namespace kelmar
