#pragma once
// Which installed key a key takes the place of.
//
// A product has one installed key, so a new key of the same product replaces
// the old one, except for products issued for several instances, whose keys
// stand side by side unless they are the same key number or the same
// instance. Some products are editions of one another: the products of one
// alias group replace each other as if they were one product.

#include <array>
#include <string>
#include <unordered_set>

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

// The keys added so far, indexed by what replaces() compares, so that asking
// whether any of them a key replaces costs the same however many there are:
// a load meets every registry entry whose document is gone with every key
// before it, which a scan would make quadratic in the entries.
class ReplacementIndex {
  public:
    void add(const Key& key);

    // True when replaces(added, other, compareOrigin) holds for some added
    // key.
    bool anyReplacedBy(const Key& other, bool compareOrigin) const;

  private:
    std::unordered_set<std::string> origins_;
    std::unordered_set<std::string> products_;
    // Product and key number, product and (non-empty) instance ID.
    std::unordered_set<std::string> numbers_;
    std::unordered_set<std::string> instances_;
};

}  // namespace key
}  // namespace kelmar
