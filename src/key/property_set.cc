/*
 * Keeps a key's records in a vector in the order they were added and answers lookups by walking
 * it, comparing the name before the namespace. find returns pointers to every match, and findFirst
 * returns the first match with a count capped at two. The pointers point into the vector, so a
 * later add or clear may leave them dangling.
 */
#include "key/property_set.h"

#include <utility>

namespace kelmar {
namespace key {

namespace {

bool sameName(const KeyProperty& record, const std::string& ns, const std::string& name) {
    return record.name() == name && record.ns() == ns;
}

}  // namespace

void PropertySet::add(KeyProperty property) {
    records_.push_back(std::move(property));
}

void PropertySet::clear() {
    records_.clear();
}

std::vector<const KeyProperty*> PropertySet::find(const std::string& ns,
                                                  const std::string& name) const {
    std::vector<const KeyProperty*> found;
    for (const KeyProperty& record : records_) {
        if (sameName(record, ns, name)) {
            found.push_back(&record);
        }
    }
    return found;
}

const KeyProperty* PropertySet::findFirst(const std::string& ns, const std::string& name,
                                          std::size_t* count) const {
    const KeyProperty* first = nullptr;
    std::size_t seen = 0;
    for (const KeyProperty& record : records_) {
        if (sameName(record, ns, name)) {
            if (first == nullptr) {
                first = &record;
            }
            // Two is enough for a caller to tell one record from several, so the walk stops there.
            if (++seen == 2) {
                break;
            }
        }
    }
    if (count != nullptr) {
        *count = seen;
    }
    return first;
}

}  // namespace key
}  // namespace kelmar
