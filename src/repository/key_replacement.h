#pragma once
// Which installed key a key takes the place of.
//
// A product has one installed key, so a new key of the same product replaces
// the old one, except for products issued for several instances, whose keys
// stand side by side unless they are the same key number or the same
// instance. Some products are editions of one another: the products of one
// alias group replace each other as if they were one product.

#include <array>

#include "key/key.h"

namespace kelmar {
namespace key {

using AliasGroup = std::array<const char*, 2>;

// The alias groups, in the order they are searched.
const std::array<AliasGroup, 4>& aliasGroups();

// True when `other` takes the place of the installed key `candidate`. With
// `compareOrigin`, two keys stored in the same file always replace each
// other (the registry entry of a key whose document is gone meets the file
// name that is now another key's).
bool replaces(const Key& candidate, const Key& other, bool compareOrigin);

}  // namespace key
}  // namespace kelmar
