/*
 * Tests the text-level helpers beneath the additional-key reader: looksLikeAdditionalKey
 * recognises data by its marker or a hex prefix, and hasLineForm looks for a dashed delimiter
 * line. decodeHexForm turns hex text into bytes, and readAdditionalKeyLines splits the body
 * between delimiters into name and value pairs. Rejections are expected to carry the shared
 * invalid-key message.
 */
#include "key/additional_key_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key/exceptions.h"
#include "key_test_files.h"

namespace kelmar {
namespace key {
namespace {

using testing::messageOf;

const std::string kInvalid = "Unable to load key. Invalid key data.";

struct RecognitionCase {
    const char* label;
    std::string data;
    bool recognised;
};

// The marker is matched case-sensitively anywhere in the data and needs at least its single
// dashes. The hex check looks only at the first 50 bytes: 50 bytes, or 52 bytes whose first 50 are
// hex, pass, while 49 or 51 digits fail, as does white space among the 50.
TEST(AdditionalKeyTextTest, RecognisesMarkerOrHexadecimalPrefix) {
    const std::string hex50(50, 'a');
    const RecognitionCase cases[] = {
        {"empty", "", false},
        {"50 hex digits", hex50, true},
        {"49 hex digits", std::string(49, 'F'), false},
        {"51 hex digits", std::string(51, '0'), false},
        {"52 bytes, first 50 hex", hex50 + "zz", true},
        {"50 bytes, one not hex", std::string(49, '1') + "g", false},
        {"52 bytes, non-hex in the first 50", "x" + std::string(51, '1'), false},
        {"mixed case digits", "0123456789abcdefABCDEF0123456789abcdefABCDEF012345", true},
        {"white space inside the first 50", std::string(25, '1') + " " + std::string(24, '1'),
         false},
        {"marker alone", "-BEGIN TARVO ADDITIONAL KEY-", true},
        {"marker inside other text", "<a>-----BEGIN TARVO ADDITIONAL KEY-----</a>", true},
        {"marker in lower case", "-begin tarvo additional key-", false},
        {"marker without its dashes", "BEGIN TARVO ADDITIONAL KEY", false},
    };
    for (const RecognitionCase& c : cases) {
        EXPECT_EQ(c.recognised, looksLikeAdditionalKey(c.data)) << c.label;
    }
}

// At least two dashes must come directly before a line feed; a carriage return between them, a
// single dash or a missing line feed fails.
TEST(AdditionalKeyTextTest, LineFormNeedsDashesBeforeALineFeed) {
    EXPECT_TRUE(hasLineForm("-----BEGIN-----\nx"));
    EXPECT_TRUE(hasLineForm("--\n"));
    EXPECT_FALSE(hasLineForm("-----BEGIN-----\r\nx"));
    EXPECT_FALSE(hasLineForm("-\n"));
    EXPECT_FALSE(hasLineForm(std::string(60, 'a')));
}

// White space is dropped before digits are paired, so 6, newline, 1 still forms the byte a. Digits
// may be either case, and decoded bytes may be NUL or 0xFF.
TEST(AdditionalKeyTextTest, DecodesHexadecimalPairsSkippingWhiteSpace) {
    EXPECT_EQ("a=1\n", decodeHexForm("613d310a"));
    EXPECT_EQ("a=1\n", decodeHexForm(" 61 3D\r\n31\t0A\n"));
    EXPECT_EQ(std::string("\0\xff", 2), decodeHexForm("00fF"));
    EXPECT_EQ("", decodeHexForm(""));
    // Pairs are counted over the digits, not over the raw bytes.
    EXPECT_EQ("a", decodeHexForm("6\n1"));
}

// Any byte that is neither a hex digit nor white space rejects the whole input, including an x
// prefix, a byte above 0x7F or an embedded NUL. An odd digit count left after white space is
// removed also rejects it.
TEST(AdditionalKeyTextTest, RejectsBadHexadecimalData) {
    const std::vector<std::string> cases = {
        "613",    // odd digit count
        "61 3",   // odd once the blank is gone
        "61zz",   // not a digit
        "0x61",   // a prefix is not part of the form
        "61-3d",  // punctuation
        "61\x80"
        "3d",  // a byte above ASCII
        std::string("61\0"
                    "3d",
                    5),  // an embedded NUL
    };
    for (const std::string& data : cases) {
        EXPECT_EQ(kInvalid, messageOf([&] { decodeHexForm(data); })) << data;
        EXPECT_THROW(decodeHexForm(data), ExKeyNotValid) << data;
    }
}

struct LinesCase {
    const char* label;
    std::string data;
    std::vector<AdditionalKeyLine> lines;
};

// Lines split at their first = with nothing trimmed, and # lines are skipped while a # inside a
// value is kept. Only text between the first dashed opening line and the next dashes at a line
// start counts.
TEST(AdditionalKeyTextTest, ReadsNameValueLinesBetweenDelimiters) {
    const LinesCase cases[] = {
        {"two lines", "-----BEGIN-----\na=1\nb='x'\n-----END-----\n", {{"a", "1"}, {"b", "'x'"}}},
        {"comment lines skipped", "--\n#a=1\nb=2\n# note\n--", {{"b", "2"}}},
        {"only the first = splits", "--\nurl='a=b'\n--", {{"url", "'a=b'"}}},
        {"nothing trimmed", "--\n a = 1 \n--", {{" a ", " 1 "}}},
        {"empty name and value", "--\n=\n--", {{"", ""}}},
        {"carriage return kept", "--\na=1\r\n--", {{"a", "1\r"}}},
        {"text around the delimiters ignored", "junk--\na=1\n--junk\nb=2\n--", {{"a", "1"}}},
        {"first closing delimiter ends the body", "--\na=1\n--\nb=2\n--", {{"a", "1"}}},
        {"hash inside a line is data", "--\na=#1\n--", {{"a", "#1"}}},
    };
    for (const LinesCase& c : cases) {
        EXPECT_EQ(c.lines, readAdditionalKeyLines(c.data)) << c.label;
    }
}

// Empty lines, lines without =, an empty body and CRLF delimiters all fail; with CRLF no dashes
// sit directly before a line feed.
TEST(AdditionalKeyTextTest, RejectsBrokenLineForm) {
    const LinesCase cases[] = {
        {"no delimiters", "a=1\nb=2\n", {}},
        {"no opening delimiter", "a=1\n--END--\n", {}},
        {"no closing delimiter", "-----BEGIN-----\na=1\n", {}},
        {"closing dashes not at a line start", "--\na=1--", {}},
        {"line without =", "--\na=1\nb\n--", {}},
        {"empty line", "--\na=1\n\nb=2\n--", {}},
        {"empty body", "--\n--", {}},
        {"opening delimiter only", "--\n", {}},
        {"windows line ends", "--\r\na=1\r\n--\r\n", {}},
    };
    for (const LinesCase& c : cases) {
        EXPECT_EQ(kInvalid, messageOf([&] { readAdditionalKeyLines(c.data); })) << c.label;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
