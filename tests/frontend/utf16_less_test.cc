#include "frontend/utf16_less.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each list is in ascending UTF-16 order.
const std::vector<std::string> kAscending = {
    "",
    "--A",
    "--a",
    "--a-b",
    "--ab",
    "-z",
    "a",
    "\xC3\xA4",          // U+00E4
    "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
    "\xF0\x90\x80\x80",  // U+10000 = D800 DC00
    "\xF0\x9F\x98\x80",  // U+1F600 = D83D DE00
    "\xF4\x8F\xBF\xBF",  // U+10FFFF = DBFF DFFF
    "\xEE\x80\x80",      // U+E000, above every surrogate
    "\xEF\xBC\x81",      // U+FF01
    "\xEF\xBF\xBF",      // U+FFFF
};

TEST(Utf16Less, OrdersByUtf16CodeUnits) {
    Utf16Less less;
    for (size_t i = 0; i < kAscending.size(); ++i) {
        for (size_t j = 0; j < kAscending.size(); ++j) {
            EXPECT_EQ(less(kAscending[i], kAscending[j]), i < j)
                << "[" << kAscending[i] << "] vs [" << kAscending[j] << "]";
        }
    }
}

TEST(Utf16Less, DistinctMalformedNamesNeverCompareEqual) {
    Utf16Less less;
    const std::vector<std::string> names = {"/", "\xC0\xAF", "\xFF", "\xFE", "\xC3", "a\x80"};
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            if (a != b) {
                EXPECT_NE(less(a, b), less(b, a)) << "[" << a << "] vs [" << b << "]";
            } else {
                EXPECT_FALSE(less(a, b));
            }
        }
    }
}

}  // namespace
