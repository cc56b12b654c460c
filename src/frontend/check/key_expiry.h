#pragma once
// When the keys run out. A key document states the last day it is valid as
// its "expiration-date" (the property key and additional key formats write
// it as "lim_date", which the readers also store under that name); a key
// without one does not expire.

#include <optional>
#include <vector>

#include "frontend/check/problem.h"
#include "frontend/check/stored_keys.h"
#include "key/date.h"
#include "key/key.h"

namespace check {

// The expiry date of `key`: a day, minus infinity ("instant": expired from
// the start) or plus infinity ("never"); nothing when the document states
// none, or states it twice or as something other than a date.
std::optional<kelmar::key::Date> expiryDate(const kelmar::key::Key& key);

// A problem for every key whose expiry date lies before `today` (expired)
// or not more than `days` days after it (expiring), in the order given.
void checkExpiry(const std::vector<StoredKey>& keys, const kelmar::key::Date& today,
                 unsigned long days, Problems& problems);

}  // namespace check
