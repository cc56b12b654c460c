#include "xml/trim.h"

#include <string>

#include <gtest/gtest.h>

#include "xml/parser_error.h"

namespace kelmar {
namespace xml {
namespace {

TEST(TrimTest, RemovesLeadingAndTrailingWhiteSpaceOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"  a b  ", "a b"},
        {"      ", ""},
        {"", ""},
        {"abc", "abc"},
        {"\t\n\r\v\f x \t\n", "x"},
        {"a  \n  b", "a  \n  b"},
        {" \xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},  // multi-byte code points kept whole
        {" \xe2\x82\xac", "\xe2\x82\xac"},
        {std::string("\0 x", 3), std::string("\0 x", 3)},  // NUL is not white space
        // Runs of printable ASCII are stepped over at once: where a run ends,
        // at the end of the text or before white space or a multi-byte code
        // point, is where the trimmed text may end.
        {"x", "x"},
        {" x", "x"},
        {"x ", "x"},
        {"ab\tcd \n", "ab\tcd"},
        {"ab\xc3\xa9", "ab\xc3\xa9"},
        {"\xc3\xa9"
         "ab  ",
         "\xc3\xa9"
         "ab"},
        {" ~!\x7f ", "~!\x7f"},  // DEL ends a run but is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.trimmed, trim(c.text)) << c.text;
    }
}

TEST(TrimTest, UndecodableUtf8ShowsUpToThreeBytesFromTheBadPosition) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"ab\xff\xfe\xfd\xfc", "Invalid UTF8 data: \xff\xfe\xfd"},
        {" \xc3", "Invalid UTF8 data: \xc3"},       // truncated sequence at the end
        {"x\xc3(yz", "Invalid UTF8 data: \xc3(y"},  // bad continuation byte
        {"\x80", "Invalid UTF8 data: \x80"},        // lone continuation byte
    };
    for (const auto& c : cases) {
        try {
            trim(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const ParserError& error) {
            EXPECT_EQ(c.message, error.what());
        }
    }
}

}  // namespace
}  // namespace xml
}  // namespace kelmar
