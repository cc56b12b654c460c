/*
 * Matches key IDs against installed keys, either exactly or with dots stripped by withoutDots.
 * findKeyById accepts a dot-free match only when all such matches share one ID. keyIdCollision
 * applies the dot-free test to each installed key that is not being replaced.
 */
#include "repository/key_id_match.h"

#include <algorithm>

#include "repository/active_entry.h"

namespace kelmar {
namespace key {

std::optional<std::size_t> findKeyById(const std::vector<std::shared_ptr<Key>>& keys,
                                       const std::string& wanted) {
    const std::string dotless = withoutDots(wanted);
    std::optional<std::size_t> loose;
    bool ambiguous = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string id = keys[i]->keyId();
        // An exact match wins even over an earlier loose one.
        if (id == wanted) {
            return i;
        }
        if (withoutDots(id) != dotless) {
            continue;
        }
        // Two files of one key (a copy left in "keys") are still one key.
        if (!loose) {
            loose = i;
        } else if (keys[*loose]->keyId() != id) {
            // Example: wanted "TRV000012340001" loosely matches "TRV.00001234.0001" and
            // "TRV.000012340.001"; their IDs differ, so nothing is returned.
            ambiguous = true;
        }
    }
    return ambiguous ? std::nullopt : loose;
}

std::shared_ptr<Key> keyIdCollision(const Key& key,
                                    const std::vector<std::shared_ptr<Key>>& installed,
                                    const std::vector<std::shared_ptr<Key>>& replaced) {
    const std::string dotless = withoutDots(key.keyId());
    for (const std::shared_ptr<Key>& other : installed) {
        // Replaced keys are skipped by pointer identity, not by ID.
        const bool goes = std::find(replaced.begin(), replaced.end(), other) != replaced.end();
        if (!goes && withoutDots(other->keyId()) == dotless) {
            return other;
        }
    }
    return nullptr;
}

}  // namespace key
}  // namespace kelmar
