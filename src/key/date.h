#pragma once
// The calendar date of key properties and update schedules. Besides real days
// it has three special values: not-a-date (nothing set yet), minus infinity
// (written "instant": due at once) and plus infinity (written "never").

#include <cstdint>
#include <string>

// The full header, not only the types: it makes dates (and so property
// values) printable with operator<<, which tests and logs rely on.
#include <boost/date_time/gregorian/gregorian.hpp>

namespace kelmar {
namespace key {

using Date = boost::gregorian::date;

// Key documents write dates as the integer YYYYMMDD. Anything above 20350000
// means "never" and 0 means "instant"; other values must name a real day of
// the years 1400..9999, else the boost date-time range error for the first bad
// part (day, then month, then year) or "Day of month is not valid for year".
Date dateFromInteger(std::int32_t yyyymmdd);

// "instant", "never", "not-a-date-time" or the day as YYYY-MM-DD.
std::string dateToText(const Date& date);

}  // namespace key
}  // namespace kelmar
