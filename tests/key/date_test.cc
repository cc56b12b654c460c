/*
 * Tests dateFromInteger, which reads a date written as the decimal digits of year, month and day,
 * and dateToText, which renders it. 0 gives negative infinity, shown as instant, and 20350001 and
 * the larger values tested give positive infinity, shown as never. Any other value must be a real
 * date in years 1400..9999, or std::out_of_range is thrown.
 */
#include "key/date.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace kelmar {
namespace key {
namespace {

using boost::gregorian::date;

TEST(DateTest, IntegerGivesItsDayOrASpecialValue) {
    const struct {
        std::int32_t value;
        std::string text;
    } cases[] = {
        {20240131, "2024-01-31"}, {20240229, "2024-02-29"},  // leap year
        {14000101, "1400-01-01"}, {20350001, "never"},      {99991231, "never"},
        {2147483647, "never"},    {0, "instant"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, dateToText(dateFromInteger(c.value))) << c.value;
    }
}

// Only the first failing check is named. 20241300 shows the day's 1..31 range is checked before
// the month, and a negative value fails that day check.
TEST(DateTest, InvalidIntegerDatesNameTheFirstBadPart) {
    const struct {
        std::int32_t value;
        const char* message;
    } cases[] = {
        {20240230, "Day of month is not valid for year"},
        {20350000, "Day of month value is out of range 1..31"},  // the threshold is no "never"
        {20230229, "Day of month is not valid for year"},        // not a leap year
        {20240431, "Day of month is not valid for year"},
        {20240100, "Day of month value is out of range 1..31"},
        {20240132, "Day of month value is out of range 1..31"},
        {20241301, "Month number is out of range 1..12"},
        {20240001, "Month number is out of range 1..12"},
        {20241300, "Day of month value is out of range 1..31"},  // day is checked first
        {13991231, "Year is out of valid range: 1400..9999"},
        {1231, "Year is out of valid range: 1400..9999"},
        {-20240131, "Day of month value is out of range 1..31"},
    };
    for (const auto& c : cases) {
        try {
            dateFromInteger(c.value);
            ADD_FAILURE() << "no error for " << c.value;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(c.message, error.what()) << c.value;
        }
    }
}

// A default-constructed Date is not-a-date-time, distinct from both infinities.
TEST(DateTest, SpecialValuesAreInfinities) {
    EXPECT_TRUE(dateFromInteger(0).is_neg_infinity());
    EXPECT_TRUE(dateFromInteger(20350001).is_pos_infinity());
    EXPECT_EQ(date(2024, 1, 31), dateFromInteger(20240131));
    EXPECT_EQ("not-a-date-time", dateToText(Date()));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
