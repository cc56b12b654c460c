#pragma once
// One named, typed property of a key, exactly as its document declared it.
// The value is one of four kinds and is never converted between them: asking
// for the wrong kind is an error, so a reader cannot silently misread a limit.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/variant.hpp>

#include "key/date.h"

namespace kelmar {
namespace key {

// The namespace of the properties a key format defines for itself.
constexpr const char* kCoreNamespace = "qvkey:core";

// The kinds, in index order: integer, boolean, string (also binary bytes), date.
using PropertyValue = boost::variant<std::int32_t, bool, std::string, Date>;

// The name of a kind as messages spell it: "Integer", "bool", "string", "Date".
const char* kindName(const PropertyValue& value);

class KeyProperty {
  public:
    // A value was read as a kind other than the one stored.
    class BadCast : public std::runtime_error {
      public:
        BadCast(const char* storedKind, const char* requestedKind, const std::string& name);
    };

    KeyProperty(std::string ns, std::string name, PropertyValue value, std::string comment = "");

    const std::string& ns() const { return *ns_; }
    const std::string& name() const { return name_; }
    const std::string& comment() const;
    const PropertyValue& value() const { return value_; }

    // The value if it is of kind T (std::string, Date, bool, std::int32_t),
    // else BadCast naming the stored and the requested kind.
    template <typename T>
    const T& get() const;

  private:
    // A repository holds some 35 records per key, every one of a key (and
    // nearly every key) in the same namespace, and few with a comment: both
    // are kept as shared text, the namespace from a small table of those
    // seen, a missing comment as none. That makes a record a quarter
    // smaller and spares a copy of the namespace per record.
    std::shared_ptr<const std::string> ns_;
    std::string name_;
    std::shared_ptr<const std::string> comment_;
    PropertyValue value_;
};

namespace detail {
template <typename T>
struct KindName;
template <>
struct KindName<std::int32_t> {
    static constexpr const char* value = "Integer";
};
template <>
struct KindName<bool> {
    static constexpr const char* value = "bool";
};
template <>
struct KindName<std::string> {
    static constexpr const char* value = "string";
};
template <>
struct KindName<Date> {
    static constexpr const char* value = "Date";
};
}  // namespace detail

template <typename T>
const T& KeyProperty::get() const {
    const T* stored = boost::get<T>(&value_);
    if (stored == nullptr) {
        throw BadCast(kindName(value_), detail::KindName<T>::value, name_);
    }
    return *stored;
}

}  // namespace key
}  // namespace kelmar
