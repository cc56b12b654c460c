// What text from a key or a file name looks like once it reaches a terminal,
// the system log or the debug log.

#include "runtime/visible_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using RunTime::escapeInvisibleInJson;
using RunTime::visibleLines;
using RunTime::visibleText;

// One input with a label for the trace and the exact text visibleText must return for it.
struct Case {
    const char* what;
    std::string text;
    std::string shown;
};

// Whether `shown` still holds anything a terminal would act on: a C0
// control or DEL, or the UTF-8 lead bytes of C1 controls (C2 80..9F) and of
// the bidirectional controls (D8 9C, E2 80 8E/8F/A8..AE, E2 81 A6..A9).
bool holdsRawControl(const std::string& shown) {
    // Scans every byte position, so a control is found wherever it starts, even right after
    // another escape.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        // Reading 0 past the end keeps a sequence cut off at the end of `shown` from matching a
        // two- or three-byte pattern; "\xC2" alone is never taken as a C1 control.
        const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
        const auto third = i + 2 < shown.size() ? static_cast<unsigned char>(shown[i + 2]) : 0;
        // Matching "\xE2\x80\xAE" walks this chain: byte E2, next 80, third AE, which falls in
        // A8..AE, so it counts as raw.
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F) ||
            (byte == 0xD8 && next == 0x9C) ||
            (byte == 0xE2 && next == 0x80 && (third == 0x8E || third == 0x8F)) ||
            (byte == 0xE2 && next == 0x80 && third >= 0xA8 && third <= 0xAE) ||
            (byte == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9)) {
            return true;
        }
    }
    return false;
}

const Case kCases[] = {
    // Ordinary text, kept byte for byte.
    {"key ID", "TRV.00001234.0001", "TRV.00001234.0001"},
    {"shell words", "EVIL$(touch${IFS}PWNED).0001 `id` *", "EVIL$(touch${IFS}PWNED).0001 `id` *"},
    {"backslash", "a\\x1Bb\\", "a\\x1Bb\\"},
    {"letters", "t\xC3\xA4rvo \xD0\x96 \xE4\xB8\xAD \xF0\x9F\x94\x91",
     "t\xC3\xA4rvo \xD0\x96 \xE4\xB8\xAD \xF0\x9F\x94\x91"},
    {"no-break space and U+00A0 neighbours",
     "a\xC2\xA0"
     "b\xC2\xBF",
     "a\xC2\xA0"
     "b\xC2\xBF"},
    {"empty", "", ""},
    // C0 and DEL.
    {"escape sequences", "ID\x1B[2J\x1B]0;owned\x07", "ID\\x1B[2J\\x1B]0;owned\\x07"},
    {"line breaks", "a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
    {"NUL and DEL", std::string("n\0d\x7F", 4), "n\\x00d\\x7F"},
    // C1, and the bidirectional controls.
    {"C1 CSI and OSC",
     "a\xC2\x9B"
     "2Jb\xC2\x9D"
     "0;x",
     "a\\u009B2Jb\\u009D0;x"},
    {"C1 bounds", "\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
    {"right-to-left override",
     "TRV.\xE2\x80\xAE"
     "1000",
     "TRV.\\u202E1000"},
    {"every bidirectional control",
     "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
     "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
     "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"},
    {"line and paragraph separators",
     "a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     "a\\u2028b\\u2029"},
    {"neighbours of the bidirectional controls kept",
     "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
     "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    // Bytes that are not UTF-8, one escape each.
    {"stray bytes",
     "a\xFF\xFE"
     "b\x80",
     "a\\xFF\\xFEb\\x80"},
    {"overlong slash and NUL", "\xC0\xAF\xE0\x80\x80", "\\xC0\\xAF\\xE0\\x80\\x80"},
    {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    {"cut sequence at the end", "ab\xE2\x80", "ab\\xE2\\x80"},
    {"cut sequence before ASCII",
     "\xE2\x80"
     "a",
     "\\xE2\\x80a"},
    {"C1 lead byte alone", "\xC2", "\\xC2"},
};

TEST(VisibleText, EscapesWhatATerminalWouldActOnAndKeepsEverythingElse) {
    for (const Case& c : kCases) {
        // Tags any failure inside the loop with the case label.
        SCOPED_TRACE(c.what);
        const std::string shown = visibleText(c.text);
        EXPECT_EQ(shown, c.shown);
        // A second check of the output by a detector written apart from visibleText, so a wrong
        // expected string cannot hide a raw control.
        EXPECT_FALSE(holdsRawControl(shown));
        // This holds because every escape is printable ASCII and a backslash passes through
        // unchanged, as the "backslash" case requires.
        EXPECT_EQ(visibleText(shown), shown) << "escaping twice changes nothing";
    }
}

TEST(VisibleText, MessagesKeepTheirLinesButNothingElse) {
    // visibleLines keeps newline and tab but still escapes carriage return, so "a\r\nb" becomes
    // "a\x0D" then a real newline then "b".
    EXPECT_EQ(visibleLines("Error\n   at x\tline 3\n"), "Error\n   at x\tline 3\n");
    EXPECT_EQ(visibleLines("a\r\nb\x1B[1m\xC2\x9B\xE2\x80\xAE\xFF"),
              "a\\x0D\nb\\x1B[1m\\u009B\\u202E\\xFF");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.text;
        // Cases with a newline or tab are skipped because visibleLines keeps those bytes. Every
        // other case must come out exactly as visibleText shows it.
        if (text.find_first_of("\n\t") == std::string::npos) {
            EXPECT_EQ(visibleLines(text), c.shown);
        }
    }
}

TEST(VisibleText, JsonKeepsItsStringsAndShowsNoControl) {
    struct JsonCase {
        const char* what;
        std::string value;
        std::string written;  // the string as it appears in the document
    };
    const JsonCase cases[] = {
        {"ordinary", "t\xC3\xA4rvo \xE4\xB8\xAD", "\"t\xC3\xA4rvo \xE4\xB8\xAD\""},
        {"C0 as the writer escapes it", "a\x1B]0;x\x07", "\"a\\u001b]0;x\\u0007\""},
        {"DEL", "a\x7F", "\"a\\u007f\""},
        {"C1",
         "\xC2\x9B"
         "2J\xC2\x9D",
         "\"\\u009b2J\\u009d\""},
        {"bidirectional",
         "TRV.\xE2\x80\xAE"
         "1\xE2\x81\xA6\xD8\x9C",
         "\"TRV.\\u202e1\\u2066\\u061c\""},
        {"backslash and quote", "a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string document = escapeInvisibleInJson(nlohmann::json(c.value).dump());
        EXPECT_EQ(document, c.written);
        // Parsing the escaped document back must give the original value, so the escaping changes
        // only how the string is written.
        EXPECT_EQ(nlohmann::json::parse(document).get<std::string>(), c.value);
        EXPECT_FALSE(holdsRawControl(document));
    }
}

}  // namespace
