#pragma once
// What the report commands say about one key: the fields an operator or a
// script asks about, taken from the key and, for an installed key, from its
// registry entry. Dates and times are already in their printed form, so the
// text table and the JSON form cannot disagree about them.
//
// Printed forms: a day is ISO 8601 "YYYY-MM-DD", a point in time
// "YYYY-MM-DDTHH:MM:SS"; the special values stay the words the repository
// uses for them, "never" and "instant". A field a key does not have is empty.
// The update ticket is a credential and is never described. The expiry day
// is the one the health check goes by (check::expiryDate), so the two
// commands never disagree about when a key runs out.

#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "key/date.h"
#include "key/key.h"
#include "repository/active_entries.h"
#include "repository/xmlrpc_value.h"

namespace report {

// The document format a key was read from; kUnknown is a key known only
// from its registry entry, whose document is gone.
enum class KeyFormat { kProperty, kTypedProperty, kAdditional, kUnknown };

// "property", "typed-property", "additional", "unknown".
const char* formatName(KeyFormat format);

struct KeyDescription {
    std::string id;       // the key ID, as the document writes its key number
    std::string number;   // the key number without its version
    std::string version;  // the version part of the key number
    std::string product;
    KeyFormat format = KeyFormat::kUnknown;
    bool multiple = false;                  // issued for several instances of the product
    std::string instanceId;                 // empty when the key has none
    std::optional<std::string> file;        // its file in "keys" (installed keys only)
    std::optional<std::string> updateTime;  // when it is next due for an update (installed)
    std::optional<std::string> expires;     // the expiry day its document carries
    std::optional<std::string> updateDate;  // the update day its document carries
};

// The format of the reader that built `key`.
KeyFormat formatOf(const kelmar::key::Key& key);

// A day in its printed form; nothing for not-a-date.
std::optional<std::string> dayText(const kelmar::key::Date& day);

// A point in time in its printed form; nothing for not-a-date-time.
std::optional<std::string> timeText(const boost::posix_time::ptime& time);

// The key's own fields, as a key read from a source has them: no file and
// no update time.
KeyDescription describeKey(const kelmar::key::Key& key);

// An installed key: describeKey, its file name in "keys" (nothing when the
// key has none, as an entry without "filename"), and the update time of its
// entry among the registry's "active" entries `active` (nothing when the
// entry has no readable one).
KeyDescription describeInstalledKey(const kelmar::key::Key& key,
                                    const kelmar::key::ActiveEntries& active);

}  // namespace report
