#include "key/key_property.h"

#include <utility>
#include <vector>
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {

namespace {

const char* const kKindNames[] = {"Integer", "bool", "string", "Date"};

// The namespaces records have had on this thread, up to a handful (a key
// format has one or two); past that, a namespace is kept by its records
// alone, so that keys with ever new namespaces cannot grow the table.
const std::size_t kSharedNamespaces = 16;

std::shared_ptr<const std::string> sharedNamespace(std::string ns) {
    thread_local std::vector<std::shared_ptr<const std::string>> seen;
    for (const std::shared_ptr<const std::string>& known : seen) {
        if (*known == ns) {
            return known;
        }
    }
    auto text = std::make_shared<const std::string>(std::move(ns));
    if (seen.size() < kSharedNamespaces) {
        seen.push_back(text);
    }
    return text;
}

}  // namespace

const char* kindName(const PropertyValue& value) {
    return kKindNames[value.which()];
}

KeyProperty::BadCast::BadCast(const char* storedKind, const char* requestedKind,
                              const std::string& name)
    : std::runtime_error(std::string("KeyProperty::get<>(): Bad cast from ") + storedKind + " to " +
                         requestedKind + " for property \"" + RunTime::visibleText(name) + "\"") {}

KeyProperty::KeyProperty(std::string ns, std::string name, PropertyValue value, std::string comment)
    : ns_(sharedNamespace(std::move(ns))),
      name_(std::move(name)),
      comment_(comment.empty() ? nullptr : std::make_shared<const std::string>(std::move(comment))),
      value_(std::move(value)) {}

const std::string& KeyProperty::comment() const {
    static const std::string kNone;
    return comment_ ? *comment_ : kNone;
}

}  // namespace key
}  // namespace kelmar
