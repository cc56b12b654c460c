/*
 * Builds the description of one key that both report forms print. Its fields are copied from the
 * key, the document format is found from the type of the reader that built it, and dates and times
 * are turned into text once. describeKey serves a key read from a source; describeInstalledKey
 * adds what only an installed key has: its file and the update time from its registry entry. A
 * failure to read that entry gives no value rather than an error.
 */
#include "frontend/report/key_description.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <exception>

#include "frontend/check/key_expiry.h"
#include "key/additional_key_reader.h"
#include "key/bl_key_reader.h"
#include "key/unknown_key.h"
#include "key/xml_key.h"
#include "repository/registry_members.h"
#include "repository/time_value.h"

namespace report {

namespace key = kelmar::key;
namespace members = kelmar::key::registry_members;

namespace {

// The special values print as the words the registry document uses for them.
template <typename Value>
std::optional<std::string> specialText(const Value& value) {
    // Positive infinity reads "never" and negative infinity "instant"; not-a-date falls through to
    // nothing, which callers show as an absent field.
    if (value.is_pos_infinity()) {
        return std::string("never");
    }
    if (value.is_neg_infinity()) {
        return std::string("instant");
    }
    return std::nullopt;
}

// The "update_time" of the key's "active" entry; a registry the repository
// accepted may still hold an entry of another shape, which has none.
std::optional<std::string> updateTimeOf(const key::Key& installed,
                                        const key::ActiveEntries& active) {
    // Any exception while finding or reading the entry, including a time value that cannot be
    // parsed, is swallowed: the key is still described, just without an update time.
    try {
        const key::XmlRpcValue entry = active.find(installed.keyId());
        // A missing entry, or one that is not a struct, has no members to read.
        if (!entry || entry.type() != XMLRPC_TYPE_STRUCT) {
            return std::nullopt;
        }
        const key::XmlRpcValue time = entry.member(members::kUpdateTime);
        return time ? timeText(key::readTimeValue(time)) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// kUnknown breaks out to the final return, which also covers any value outside the enumerators.
const char* formatName(KeyFormat format) {
    switch (format) {
        case KeyFormat::kProperty:
            return "property";
        case KeyFormat::kTypedProperty:
            return "typed-property";
        case KeyFormat::kAdditional:
            return "additional";
        case KeyFormat::kUnknown:
            break;
    }
    return "unknown";
}

KeyFormat formatOf(const key::Key& key) {
    // The key's dynamic type is tested in this order; a key of none of the three types, such as
    // one known only from its registry entry, is kUnknown.
    if (dynamic_cast<const key::XMLKey*>(&key) != nullptr) {
        return KeyFormat::kProperty;
    }
    if (dynamic_cast<const key::BLKey*>(&key) != nullptr) {
        return KeyFormat::kTypedProperty;
    }
    if (dynamic_cast<const key::AdditionalKey*>(&key) != nullptr) {
        return KeyFormat::kAdditional;
    }
    return KeyFormat::kUnknown;
}

std::optional<std::string> dayText(const key::Date& day) {
    if (day.is_special()) {
        return specialText(day);
    }
    return boost::gregorian::to_iso_extended_string(day);
}

std::optional<std::string> timeText(const boost::posix_time::ptime& time) {
    if (time.is_special()) {
        return specialText(time);
    }
    return boost::posix_time::to_iso_extended_string(time);
}

KeyDescription describeKey(const key::Key& key) {
    KeyDescription description;
    description.id = key.keyId();
    description.number = key.keyNumber;
    description.version = key.keyVersion;
    description.product = key.productName;
    description.format = formatOf(key);
    description.multiple = key.multiple;
    description.instanceId = key.instanceId;
    // expires stays unset when expiryDate finds no day; a special day prints as its word.
    if (const std::optional<key::Date> expiry = check::expiryDate(key)) {
        description.expires = dayText(*expiry);
    }
    // A not-a-date update day leaves the field unset through dayText.
    description.updateDate = dayText(key.updateDate);
    return description;
}

KeyDescription describeInstalledKey(const key::Key& key, const key::ActiveEntries& active) {
    KeyDescription description = describeKey(key);
    // An empty origin counts as no file, so the field prints as null or an empty cell rather than
    // as an empty name.
    if (!key.origin.empty()) {
        description.file = key.origin;
    }
    description.updateTime = updateTimeOf(key, active);
    return description;
}

}  // namespace report
