#pragma once
// Which installed key a key ID names.
//
// People type key numbers with and without their dots, so a lookup by ID
// ignores every "."; yet two different keys may have IDs that differ only in
// where their dots are (a main key "TRV.00001234.0001" and an add-on
// "TRV.000012340.001"). An ID that is byte for byte some key's therefore
// names that key, and an ID that matches only with the dots ignored names a
// key only when it matches no other: an ID that could stand for either of two
// keys stands for neither, rather than for whichever was read first. For the
// same reason an install never adds a key whose ID such a lookup could not
// tell from an installed key's.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key/key.h"

namespace kelmar {
namespace key {

// The position in `keys` of the key `wanted` names: the first whose ID is
// `wanted` byte for byte; failing that, the first whose ID equals `wanted`
// with every "." ignored, provided no key of another ID does too. Nothing
// when no key matches, or when the dot-free match is ambiguous.
std::optional<std::size_t> findKeyById(const std::vector<std::shared_ptr<Key>>& keys,
                                       const std::string& wanted);

// The first of `installed`, other than those in `replaced` (the keys the
// install of `key` takes out), whose ID equals the ID of `key` with every "."
// ignored (an equal ID included): with both installed, a lookup could no
// longer tell the two apart. Null when there is none.
std::shared_ptr<Key> keyIdCollision(const Key& key,
                                    const std::vector<std::shared_ptr<Key>>& installed,
                                    const std::vector<std::shared_ptr<Key>>& replaced);

}  // namespace key
}  // namespace kelmar
