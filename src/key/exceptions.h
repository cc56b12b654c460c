#pragma once
// Exceptions of the key library that are not tied to one class. Each carries
// the whole user-visible text as what(); callers never format them further.
// Exceptions that belong to one class (Key::ExNoProperty, KeyProperty::BadCast,
// a reader's ExBadProperty) are nested in that class.

#include <stdexcept>
#include <string>

namespace kelmar {
namespace key {

// The data is not a key of any known format, or its structure is broken.
// kelmar::xml::ParserError derives from it, so a caller reading a key sees a
// broken XML document simply as an invalid key.
class ExKeyNotValid : public std::runtime_error {
  public:
    explicit ExKeyNotValid(const std::string& message) : std::runtime_error(message) {}
};

// The repository has no key that answers the lookup.
class ExKeyNotFound : public std::runtime_error {
  public:
    explicit ExKeyNotFound(const std::string& message) : std::runtime_error(message) {}
};

// An instance ID was met for a key that is not issued for several instances.
class ExMultiple : public std::runtime_error {
  public:
    explicit ExMultiple(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace key
}  // namespace kelmar
