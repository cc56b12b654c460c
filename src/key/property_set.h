#pragma once
// The properties of one key with two views: document order (the order they
// were added in) for walking, and lookup by (namespace, name), compared
// bytewise. Several records may share a pair; the set keeps them all and
// leaves it to the caller to decide whether that is an error.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "key/key_property.h"

namespace kelmar {
namespace key {

class PropertySet {
  public:
    using const_iterator = std::vector<KeyProperty>::const_iterator;

    void add(KeyProperty property);
    void clear();
    // Gives back the room reserved for further records; a repository holds
    // a thousand sets that are never added to again.
    void shrinkToFit() { records_.shrink_to_fit(); }

    // Every record with exactly this namespace and name, in document order.
    std::vector<const KeyProperty*> find(const std::string& ns, const std::string& name) const;

    // Document order.
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

  private:
    std::vector<KeyProperty> records_;
    // (namespace, name) -> positions in records_; multimap keeps equal keys in
    // insertion order, which is document order.
    std::multimap<std::pair<std::string, std::string>, std::size_t> index_;
};

}  // namespace key
}  // namespace kelmar
