#include "key/key.h"

#include <cstdint>
#include <string_view>

#include "key/base64.h"

namespace kelmar {
namespace key {

namespace {

std::string describePair(const std::string& ns, const std::string& name) {
    return "ns=\"" + ns + "\", name=\"" + name + "\"";
}

// Legacy names that older documents use for a property that now has another
// name too; the value is stored under both.
struct Alias {
    std::string_view legacyName;
    const char* currentName;
};
constexpr Alias kAliases[] = {
    {"product_name", "product"},
    {"product_version", "version"},
};

// Length of the version suffix of a key number written without a ".".
constexpr std::size_t kBareVersionLength = 4;

}  // namespace

Key::ExNoProperty::ExNoProperty(const std::string& ns, const std::string& name)
    : std::runtime_error("Property not found: " + describePair(ns, name)) {}

Key::ExMultiplePropertes::ExMultiplePropertes(const std::string& ns, const std::string& name)
    : std::runtime_error("Multiple properties with the same name: " + describePair(ns, name)) {}

const KeyProperty& Key::getProperty(const std::string& ns, const std::string& name) const {
    const KeyProperty* found = findProperty(ns, name);
    if (found == nullptr) {
        throw ExNoProperty(ns, name);
    }
    return *found;
}

const KeyProperty* Key::findProperty(const std::string& ns, const std::string& name) const {
    std::size_t count = 0;
    const KeyProperty* found = properties_.findFirst(ns, name, &count);
    if (count > 1) {
        throw ExMultiplePropertes(ns, name);
    }
    return found;
}

void Key::setProperty(const std::string& ns, std::string name, PropertyValue value) {
    // Compared as views: the size settles almost every name at once, where
    // comparing with a C string measures the literal first. A reader calls
    // this for every property of every key.
    const std::string_view view(name);
    // boost::get on the value (not on a pointer) throws boost::bad_get for a
    // value of the wrong kind, which is how these names report it.
    if (view == "license_update_date") {
        const Date date = dateFromInteger(boost::get<std::int32_t>(value));
        addProperty(KeyProperty(ns, std::move(name), date));
        return;
    }
    if (view == "lim_date") {
        const Date limit = dateFromInteger(boost::get<std::int32_t>(value));
        addProperty(KeyProperty(ns, std::move(name), limit));
        addProperty(KeyProperty(ns, "expiration-date", limit));
        return;
    }
    if (view == "key") {
        std::string bytes = decodeBase64(boost::get<std::string>(value));
        addProperty(KeyProperty(ns, std::move(name), std::move(bytes)));
        return;
    }
    for (const Alias& alias : kAliases) {
        if (view == alias.legacyName) {
            addProperty(KeyProperty(ns, std::move(name), value));
            addProperty(KeyProperty(ns, alias.currentName, std::move(value)));
            return;
        }
    }
    addProperty(KeyProperty(ns, std::move(name), std::move(value)));
}

void Key::setKeyNumber(const std::string& text) {
    const std::size_t dot = text.rfind('.');
    if (dot != std::string::npos) {
        keyNumber = text.substr(0, dot);
        keyVersion = text.substr(dot + 1);
        noVersionSeparator = false;
        return;
    }
    if (text.size() < kBareVersionLength) {
        throw std::out_of_range("invalid string position");
    }
    keyNumber = text.substr(0, text.size() - kBareVersionLength);
    keyVersion = text.substr(text.size() - kBareVersionLength);
    noVersionSeparator = true;
}

std::string Key::keyId() const {
    return noVersionSeparator ? keyNumber + keyVersion : keyNumber + "." + keyVersion;
}

}  // namespace key
}  // namespace kelmar
