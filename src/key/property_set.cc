#include "key/property_set.h"

namespace kelmar {
namespace key {

void PropertySet::add(KeyProperty property) {
    index_.emplace(std::make_pair(property.ns(), property.name()), records_.size());
    records_.push_back(std::move(property));
}

void PropertySet::clear() {
    index_.clear();
    records_.clear();
}

std::vector<const KeyProperty*> PropertySet::find(const std::string& ns,
                                                  const std::string& name) const {
    std::vector<const KeyProperty*> found;
    const auto range = index_.equal_range(std::make_pair(ns, name));
    for (auto it = range.first; it != range.second; ++it) {
        found.push_back(&records_[it->second]);
    }
    return found;
}

}  // namespace key
}  // namespace kelmar
