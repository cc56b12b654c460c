/*
 * Checks utf8ToUtf16le against a table of UTF-8 inputs and the exact little-endian UTF-16 bytes
 * expected for each. The table covers ordinary characters, U+1D11E as the surrogate pair 34 D8 1E
 * DD, and malformed input. In every malformed case here, each rejected byte becomes one U+FFFD (FD
 * FF), while valid bytes between them stay, as the "(" in the last case shows.
 */
#include "runtime/utf16_encoder.h"

#include <gtest/gtest.h>

TEST(Utf16EncoderTest, EncodesLittleEndianWithSurrogatesAndReplacesMalformedInput) {
    struct Case {
        std::string utf8;
        std::string utf16le;
    };
    // Expected strings holding zero bytes are built with an explicit length, because a literal
    // would stop at the first NUL; "Ab" must give 41 00 62 00.
    const Case cases[] = {
        {"", ""},
        {"Ab", std::string("A\0b\0", 4)},
        {"\xc3\xbc", std::string("\xfc\0", 2)},                    // U+00FC
        {"\xe2\x82\xac", "\xac\x20"},                              // U+20AC
        {"\xf0\x9d\x84\x9e", "\x34\xd8\x1e\xdd"},                  // U+1D11E
        {"\xff", "\xfd\xff"},                                      // not a lead byte
        {"\xc3", "\xfd\xff"},                                      // cut short
        {"\xc0\xaf", "\xfd\xff\xfd\xff"},                          // overlong "/"
        {"\xed\xa0\x80", "\xfd\xff\xfd\xff\xfd\xff"},              // a surrogate
        {"\xf4\x90\x80\x80", "\xfd\xff\xfd\xff\xfd\xff\xfd\xff"},  // above U+10FFFF
        {"\xe2\x28\xa1", std::string("\xfd\xff(\0\xfd\xff", 6)},   // broken middle
    };
    for (const Case& c : cases) {
        // Printing the input on failure names the case, since the loop itself gives none.
        EXPECT_EQ(utf8ToUtf16le(c.utf8), c.utf16le) << testing::PrintToString(c.utf8);
    }
}
