#include "key/key_property.h"

#include <utility>

namespace kelmar {
namespace key {

namespace {
const char* const kKindNames[] = {"Integer", "bool", "string", "Date"};
}  // namespace

const char* kindName(const PropertyValue& value) {
    return kKindNames[value.which()];
}

KeyProperty::BadCast::BadCast(const char* storedKind, const char* requestedKind,
                              const std::string& name)
    : std::runtime_error(std::string("KeyProperty::get<>(): Bad cast from ") + storedKind + " to " +
                         requestedKind + " for property \"" + name + "\"") {}

KeyProperty::KeyProperty(std::string ns, std::string name, PropertyValue value, std::string comment)
    : ns_(std::move(ns)),
      name_(std::move(name)),
      comment_(std::move(comment)),
      value_(std::move(value)) {}

}  // namespace key
}  // namespace kelmar
