/*
 * Turns each stored key's expiry date into an expired or expiring problem. expiryDate turns any
 * failure to read the core "expiration-date" property into no date. checkExpiry compares the date
 * with today and with a last day that is clamped, so a huge day count cannot run past the largest
 * date the library holds.
 */
#include "frontend/check/key_expiry.h"

#include <string>

#include "key/key_property.h"

namespace check {

using kelmar::key::Date;

namespace {

// `today` plus `days`, or the last day a date can hold when that lies
// beyond it.
Date lastDayAsked(const Date& today, unsigned long days) {
    // Clamp: when `days` is at least the days left before the largest date, adding them would pass
    // it, so that largest date itself becomes the bound; a day count such as ULONG_MAX always ends
    // here.
    const Date last(boost::gregorian::max_date_time);
    const long left = (last - today).days();
    if (days >= static_cast<unsigned long>(left)) {
        return last;
    }
    return today + boost::gregorian::date_duration(static_cast<long>(days));
}

std::string dayText(long days) {
    // Singular only for one; a count of 0 never gets here, because checkExpiry says "today"
    // instead.
    return days == 1 ? "1 day" : std::to_string(days) + " days";
}

}  // namespace

std::optional<Date> expiryDate(const kelmar::key::Key& key) {
    try {
        return key.getProperty(kelmar::key::kCoreNamespace, "expiration-date").get<Date>();
    } catch (const std::exception&) {
        // Absent, stated twice, or not a date: the document states no
        // expiry the check could go by.
        return std::nullopt;
    }
}

void checkExpiry(const std::vector<StoredKey>& keys, const Date& today, unsigned long days,
                 Problems& problems) {
    const Date last = lastDayAsked(today, days);
    for (const StoredKey& stored : keys) {
        const std::optional<Date> expiry = expiryDate(*stored.key);
        // "never" and a not-a-date value end up here and give no problem; only minus infinity and
        // real days go on.
        if (!expiry || expiry->is_pos_infinity() || expiry->is_not_a_date()) {
            continue;
        }
        const std::string key = describeKey(*stored.key) + " in " + stored.path;
        const char kRenew[] = "install a renewed key";
        if (expiry->is_neg_infinity()) {
            problems.push_back(
                {kind::kKeyExpired,
                 "The " + key + " has expired (its expiry date is \"instant\"): " + kRenew + ".",
                 stored.path});
        } else if (*expiry < today) {
            problems.push_back({kind::kKeyExpired,
                                "The " + key + " expired on " + kelmar::key::dateToText(*expiry) +
                                    ": " + kRenew + ".",
                                stored.path});
        } else if (*expiry <= last) {
            // Whole days from today to the expiry, never negative here because earlier expiries
            // took the branch above; today the 1st and expiry the 3rd give 2, "in 2 days".
            const long left = (*expiry - today).days();
            const std::string when = left == 0 ? "today" : "in " + dayText(left);
            problems.push_back({kind::kKeyExpiring,
                                "The " + key + " expires on " + kelmar::key::dateToText(*expiry) +
                                    ", " + when + ": " + kRenew + " before then.",
                                stored.path});
        }
    }
}

}  // namespace check
