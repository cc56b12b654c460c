#include "frontend/intake/uuencode.h"

#include <gtest/gtest.h>

#include "frontend/intake/intake_fixtures.h"

namespace {

using intake_test::expectVexception;

struct DecodeCase {
    const char* name;
    std::string text;
    std::string expected;
};

class UUDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UUDecodeTest, DecodesToAnnouncedBytes) {
    EXPECT_EQ(UUEncode::decode(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UUDecodeTest,
    ::testing::Values(DecodeCase{"OneLine", "#0V%T\n", "Cat"},
                      DecodeCase{"NoFinalLineBreak", "#0V%T", "Cat"},
                      DecodeCase{"CarriageReturns", "#0V%T\r\n#0V%T\r\n", "CatCat"},
                      DecodeCase{"HeaderAndTrailer", "begin 644 cat.txt\n#0V%T\n`\nend\n", "Cat"},
                      DecodeCase{"HeaderInCapitals", "BEGIN 600 x\r\n#0V%T\r\nEnd\r\n", "Cat"},
                      DecodeCase{"GraveLengthLineIsEmpty", "`\n#0V%T\n`\n", "Cat"},
                      DecodeCase{"SpaceLengthLineIsEmpty", " \n#0V%T\n", "Cat"},
                      DecodeCase{"GraveAccentsAreZeros", "#````\n", std::string(3, '\0')},
                      DecodeCase{"SpacesAreZeros", "#    \n", std::string(3, '\0')},
                      DecodeCase{"PartialGroupKeepsOwedBytesOnly", "!0P``\n", "C"},
                      // Past the end of the text a group is completed with zeros.
                      DecodeCase{"MissingCharactersAtEndAreZeros", "#0V%", "Ca@"},
                      // A line that has delivered its bytes ends there; what follows on the
                      // same line is read as the length character of the next one.
                      DecodeCase{"DataAfterLineStartsNextLine", "!0P``!0P``\n", "CC"},
                      DecodeCase{"OnlyHeaderLinesGiveNothing", "begin 644 empty\nend\n", ""},
                      // A data line that happens to begin with "end" is passed over, as
                      // the header rule says, rather than decoded.
                      DecodeCase{"DataLineStartingWithEndIsSkipped", "ENDxxxx\n#0V%T\n", "Cat"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(UUDecode, RoundTripsEveryByteValueOverManyLines) {
    std::string data;
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            data += static_cast<char>(byte);
        }
    }
    EXPECT_EQ(UUEncode::decode("begin 644 all\n" + intake_test::uuencode(data) + "`\nend\n"), data);
}

struct ErrorCase {
    const char* name;
    std::string text;
};

class UUDecodeErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UUDecodeErrorTest, RaisesTheDecodeError) {
    const std::string label = expectVexception([&] { UUEncode::decode(GetParam().text); },
                                               "Unable to base64 string decode");
    EXPECT_EQ(label, "UUEncode::decode");
}

INSTANTIATE_TEST_SUITE_P(Malformed, UUDecodeErrorTest,
                         ::testing::Values(ErrorCase{"Empty", ""},
                                           ErrorCase{"LineBrokenInsideGroup", "#0V\n%T\n"},
                                           ErrorCase{"CarriageReturnInsideGroup", "#0V%\rT\n"},
                                           ErrorCase{"LineShorterThanAnnounced", "M0V%T\n"},
                                           ErrorCase{"LengthCharacterAloneOnLine", "#\n"},
                                           // 45 bytes announced by a 5-character text: the output
                                           // would outgrow the text.
                                           ErrorCase{"AnnouncesMoreThanTextCanHold", "M0V%T"},
                                           ErrorCase{"LengthCharacterAtEnd", "#0V%T\nM"}),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             return info.param.name;
                         });

}  // namespace
