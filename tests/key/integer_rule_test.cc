/*
 * Tests parseInteger. It accepts the exact word unlimited, read as 2147483647, or plain decimal
 * digits with an optional minus sign within int32 range, leading zeros included. Anything else
 * throws boost::bad_lexical_cast with its standard message.
 */
#include "key/integer_rule.h"

#include <string>

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

namespace kelmar {
namespace key {
namespace {

TEST(IntegerRuleTest, WholeDecimalNumbersAndUnlimited) {
    const struct {
        std::string text;
        std::int32_t value;
    } cases[] = {
        {"unlimited", 2147483647},
        {"42", 42},
        {"-7", -7},
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, parseInteger(c.text)) << c.text;
    }
}

TEST(IntegerRuleTest, AnythingElseIsABadLexicalCast) {
    // The NUL case is built with an explicit length of three so the byte after the NUL stays in
    // the string.
    const std::string cases[] = {
        "",
        " 42",
        "42 ",
        "4 2",
        "42abc",
        "0x10",
        "1e3",
        "2147483648",
        "-2147483649",
        "Unlimited",
        "unlimited ",
        std::string("4\0"
                    "2",
                    3),
    };
    for (const std::string& text : cases) {
        try {
            parseInteger(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const boost::bad_lexical_cast& error) {
            EXPECT_STREQ("bad lexical cast: source type value could not be interpreted as target",
                         error.what());
        }
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
