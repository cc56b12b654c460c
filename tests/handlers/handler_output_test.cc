/*
 * Tests the two parsers of handler answers. parseFeatureLevels reads "name level" lines into
 * FeatureLevels and throws on the first bad line, quoting the output from that line on.
 * parseProductLines adds tab-separated lines to a ProductMap and, instead of throwing, returns the
 * text from the first line it cannot take.
 */
#include "handlers/handler_output.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar {
namespace key {
namespace {

TEST(ParseFeatureLevels, ReadsLinesUpToTheLastLineFeed) {
    struct Case {
        std::string output;
        FeatureLevels expected;
    };
    // The name runs to the first space and the level is the rest of the line, read as a whole
    // decimal int with an optional sign and leading zeros; text after the last line feed is left
    // unread.
    const std::vector<Case> cases = {
        {"", {}},
        {"products 2\n", {{"products", 2}}},
        {"products 2\nnew_instance 1\n", {{"products", 2}, {"new_instance", 1}}},
        {"products 2\nnew_instance 1", {{"products", 2}}},  // unterminated line ignored
        {"no-space-but-no-line-feed", {}},
        {"products 1\nproducts 0\n", {{"products", 0}}},  // a later line wins
        {"a +5\nb -3\nc 007\n", {{"a", 5}, {"b", -3}, {"c", 7}}},
        {" 4\n", {{"", 4}}},  // empty name
        {"max 2147483647\nmin -2147483648\n", {{"max", 2147483647}, {"min", -2147483647 - 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseFeatureLevels(c.output), c.expected) << "output: " << c.output;
    }
}

TEST(ParseFeatureLevels, BadLineFailsWithTheRemainingOutput) {
    struct Case {
        std::string output;
        std::string remaining;
    };
    // A line feed before any space makes a bad line, not a name whose level sits on the next line;
    // levels outside int, such as 2147483648, fail instead of wrapping.
    const std::vector<Case> cases = {
        {"products 1 2\n", "products 1 2\n"},  // level text "1 2"
        {"ok 1\nproducts 1 2\nx 1\n", "products 1 2\nx 1\n"},
        {"products\nx 1\n", "products\nx 1\n"},  // first space is on a later line
        {"products\n", "products\n"},
        {"products \n", "products \n"},        // empty level
        {"products 1\r\n", "products 1\r\n"},  // carriage return is not a digit
        {"products x\n", "products x\n"},
        {"products +\n", "products +\n"},
        {"products 1.5\n", "products 1.5\n"},
        {"products 2147483648\n", "products 2147483648\n"},
        {"products -2147483649\n", "products -2147483649\n"},
        {"products  1\n", "products  1\n"},
    };
    for (const Case& c : cases) {
        try {
            parseFeatureLevels(c.output);
            ADD_FAILURE() << "accepted: " << c.output;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid handler output: " + c.remaining);
        }
    }
}

TEST(ParseProductLines, OneOrTwoTabsPerLine) {
    struct Case {
        std::string output;
        ProductMap expected;
        std::string rest;
    };
    // Two fields go to group "", a third field names the group. An empty line, one with no tab or
    // with three tabs, or an unterminated last line ends parsing, and it and everything after it
    // are returned.
    const std::vector<Case> cases = {
        {"", {}, ""},
        {"name\tvalue\n", {{"", {{"name", "value"}}}}, ""},
        {"name\tvalue\tgroup\n", {{"group", {{"name", "value"}}}}, ""},
        {"a\t1\na\t2\n", {{"", {{"a", "2"}}}}, ""},  // later line wins
        {"a\t1\tg\nb\t\n\t\t\n",
         {{"g", {{"a", "1"}}},
          {"",
           {{
                "b",
                "",
            },
            {"", ""}}}},
         ""},
        {"a\t1\nplain line\nb\t2\n", {{"", {{"a", "1"}}}}, "plain line\nb\t2\n"},
        {"a\t1\nx\ty\tz\tw\n", {{"", {{"a", "1"}}}}, "x\ty\tz\tw\n"},
        {"a\t1\nb\t2", {{"", {{"a", "1"}}}}, "b\t2"},  // unterminated last line
        {"\n", {}, "\n"},
    };
    for (const Case& c : cases) {
        ProductMap products;
        EXPECT_EQ(parseProductLines(c.output, products), c.rest) << "output: " << c.output;
        EXPECT_EQ(products, c.expected) << "output: " << c.output;
    }
}

TEST(ParseProductLines, AddsToWhatIsAlreadyThere) {
    // Lines are merged into the map passed in: only the keys they name are overwritten.
    ProductMap products = {{"", {{"a", "old"}, {"b", "kept"}}}};
    parseProductLines("a\tnew\n", products);
    EXPECT_EQ(products, (ProductMap{{"", {{"a", "new"}, {"b", "kept"}}}}));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
