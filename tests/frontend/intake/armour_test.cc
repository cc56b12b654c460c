/*
 * Checks Encode::decodeTarvoKey on its own, through two parameterised suites. The first gives
 * inputs that must come back either unchanged or decoded to the key. The second gives broken
 * armour and checks both the vexception text and the label of its first context record. gtest
 * appends each case's name field to the test name, so names must be unique, valid identifiers.
 */
#include "frontend/intake/armour.h"

#include <gtest/gtest.h>

#include "frontend/intake/intake_fixtures.h"

namespace {

using intake_test::armour;
using intake_test::expectVexception;
using intake_test::kXmlKey;
using intake_test::uuencode;

// Used bare, outside armour(), to build inputs with a hand-made body, a missing end, an end before
// the begin, or text trailing the begin marker.
const std::string kBegin = "-----BEGIN TARVO KEY-----";
const std::string kEnd = "-----END TARVO KEY-----";

// One decode case: the input and the exact bytes decodeTarvoKey must return.
struct ArmourCase {
    const char* name;
    std::string data;
    std::string expected;
};

class ArmourTest : public ::testing::TestWithParam<ArmourCase> {};

// Input with no begin marker comes back as it is, so one equality check covers both pass-through
// and decoding.
TEST_P(ArmourTest, Decodes) {
    EXPECT_EQ(Encode::decodeTarvoKey(GetParam().data), GetParam().expected);
}

// The explicit length keeps the bytes after the embedded zero, which the char-pointer constructor
// alone would cut off.
const std::string kBinary("<k>\0\x01\xff</k>", 9);

// The cases cover several behaviours. Text without a marker, even text shorter than the marker, is
// passed through. Mail text around the block is skipped, and so is the rest of the begin line. An
// end marker before the begin does not close the body, and a missing end lets the body run to the
// end of data. Only the first begin marker counts. A uuencode begin/end header inside the body is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ArmourTest,
    ::testing::Values(
        ArmourCase{"PlainDocumentUnchanged", kXmlKey, kXmlKey},
        ArmourCase{"PlainBinaryUnchanged", kBinary, kBinary},
        ArmourCase{"ShorterThanMarkerUnchanged", "-----BEGIN", "-----BEGIN"},
        ArmourCase{"Armoured", armour(kXmlKey), kXmlKey},
        ArmourCase{"SurroundedByMailText",
                   "From: keys@tarvo.example\nSubject: your key\n\n" + armour(kXmlKey) +
                       "\n-- \nRegards\n#0V%T\n",
                   kXmlKey},
        ArmourCase{"RestOfBeginLineIgnored", kBegin + " version 2\r\n" + uuencode("abc") + kEnd,
                   "abc"},
        ArmourCase{"MissingEndRunsToEndOfData", kBegin + "\n" + uuencode(kXmlKey), kXmlKey},
        ArmourCase{"EndBeforeBeginDoesNotCloseBody", kEnd + "\n" + kBegin + "\n" + uuencode("abc"),
                   "abc"},
        ArmourCase{
            "FirstBeginMarkerCounts",
            kBegin + "\n" + uuencode("one") + kEnd + "\n" + kBegin + "\n" + uuencode("two") + kEnd,
            "one"},
        ArmourCase{"UuencodeHeaderInsideBody",
                   kBegin + "\nbegin 644 key.xml\n" + uuencode(kXmlKey) + "`\nend\n" + kEnd,
                   kXmlKey}),
    [](const ::testing::TestParamInfo<ArmourCase>& info) { return info.param.name; });

// The label tells which step refused: the armour parser itself or the uuencode decoder behind it.
struct ArmourErrorCase {
    const char* name;
    std::string data;
    const char* message;
    const char* label;
};

class ArmourErrorTest : public ::testing::TestWithParam<ArmourErrorCase> {};

TEST_P(ArmourErrorTest, Raises) {
    const ArmourErrorCase& c = GetParam();
    // expectVexception records a failure and returns an empty label when nothing is thrown, so the
    // label check fails as well.
    EXPECT_EQ(expectVexception([&] { Encode::decodeTarvoKey(c.data); }, c.message), c.label);
}

// Only a begin marker with no line feed after it is refused by the armour step. An empty body,
// with or without an end, a bad line, or a body cut short all reach the uuencode decoder and fail
// there.
INSTANTIATE_TEST_SUITE_P(
    Broken, ArmourErrorTest,
    ::testing::Values(ArmourErrorCase{"BeginWithoutLineFeed",
                                      "text " + kBegin + " and nothing more", "Invalid key",
                                      "Encode::decodeTarvoKey"},
                      ArmourErrorCase{"EmptyBody", kBegin + "\n" + kEnd + "\n",
                                      "Unable to base64 string decode", "UUEncode::decode"},
                      ArmourErrorCase{"EmptyBodyWithoutEnd", kBegin + "\n",
                                      "Unable to base64 string decode", "UUEncode::decode"},
                      ArmourErrorCase{"BrokenLine", kBegin + "\nM0V%T\n" + kEnd,
                                      "Unable to base64 string decode", "UUEncode::decode"},
                      ArmourErrorCase{"TruncatedBlockWithoutEnd",
                                      kBegin + "\n" + uuencode(kXmlKey).substr(0, 30),
                                      "Unable to base64 string decode", "UUEncode::decode"}),
    [](const ::testing::TestParamInfo<ArmourErrorCase>& info) { return info.param.name; });

}  // namespace
