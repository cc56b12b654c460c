#include "key/date.h"

#include <boost/date_time/gregorian/gregorian.hpp>

namespace kelmar {
namespace key {

namespace {
// Values above this are far enough in the future to mean "never expires".
constexpr std::int32_t kNeverThreshold = 20350000;
}  // namespace

Date dateFromInteger(std::int32_t yyyymmdd) {
    if (yyyymmdd > kNeverThreshold) {
        return Date(boost::gregorian::pos_infin);
    }
    if (yyyymmdd == 0) {
        return Date(boost::gregorian::neg_infin);
    }
    // Each part is range-checked on its own, day first, so the error names the
    // first bad part whatever order the compiler evaluates arguments in.
    const boost::gregorian::greg_day day(static_cast<unsigned short>(yyyymmdd % 100));
    const boost::gregorian::greg_month month(static_cast<unsigned short>((yyyymmdd % 10000) / 100));
    const boost::gregorian::greg_year year(static_cast<unsigned short>(yyyymmdd / 10000));
    return Date(year, month, day);
}

std::string dateToText(const Date& date) {
    if (date.is_neg_infinity()) {
        return "instant";
    }
    if (date.is_pos_infinity()) {
        return "never";
    }
    if (date.is_not_a_date()) {
        return "not-a-date-time";
    }
    return boost::gregorian::to_iso_extended_string(date);
}

}  // namespace key
}  // namespace kelmar
