#pragma once
// The properties of one key in document order (the order they were added
// in), with lookup by (namespace, name), compared bytewise. Several records
// may share a pair; the set keeps them all and leaves it to the caller to
// decide whether that is an error.
//
// Lookup walks the records: a key has a few dozen, is looked up a handful of
// times while its reader fills the plain fields, and a repository reads
// thousands of keys, so an index would cost every key far more to build than
// it saves.

#include <cstddef>
#include <string>
#include <vector>

#include "key/key_property.h"

namespace kelmar {
namespace key {

class PropertySet {
  public:
    using const_iterator = std::vector<KeyProperty>::const_iterator;

    void add(KeyProperty property);
    void clear();
    // Room for `count` records in all: a reader that knows how many its
    // document declares spares the vector's regrowth, which moves every
    // record each time.
    void reserve(std::size_t count) { records_.reserve(count); }
    // Gives back the room reserved for further records; a repository holds
    // a thousand sets that are never added to again.
    void shrinkToFit() { records_.shrink_to_fit(); }

    // Every record with exactly this namespace and name, in document order.
    std::vector<const KeyProperty*> find(const std::string& ns, const std::string& name) const;
    // The first such record, or null; `*count` (when not null) receives how
    // many there are, counted up to two.
    const KeyProperty* findFirst(const std::string& ns, const std::string& name,
                                 std::size_t* count) const;

    // Document order.
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

  private:
    std::vector<KeyProperty> records_;
};

}  // namespace key
}  // namespace kelmar
