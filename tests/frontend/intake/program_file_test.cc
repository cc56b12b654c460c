/*
 * Tests how isProgram recognises executable images by their header, and how embeddedKey reads a
 * key stored at the end of a program. For isProgram, an image counts as a program if it starts
 * with the four-byte ELF magic, or if it starts with "MZ" and the little-endian 32-bit offset at
 * 0x3C points to a four-byte "PE\0\0" signature that lies wholly inside the data. For embeddedKey,
 * the last four bytes hold the key's length and the key sits just before them. At least one byte
 * of program must come before the key. Errors must carry the label "RunTime::KeyData::convertFile"
 * and one of two messages.
 */
#include "frontend/intake/program_file.h"

#include <gtest/gtest.h>

#include "frontend/intake/intake_fixtures.h"

namespace {

using intake_test::elfImage;
using intake_test::expectVexception;
using intake_test::littleEndian32;
using intake_test::peImage;
using RunTime::ProgramFile::embeddedKey;
using RunTime::ProgramFile::isProgram;

// Builds size zero bytes with "MZ" at the start and offset written little-endian into bytes 0x3C
// to 0x3F, so size must exceed 0x3F. For example, mzWithPeOffset(0x40, 0x80) leaves zeros where
// the signature would be.
std::string mzWithPeOffset(uint32_t offset, size_t size) {
    std::string image(size, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image.replace(0x3C, 4, littleEndian32(offset));
    return image;
}

// The name becomes the suffix of the generated test name, so each row needs its own name made of
// identifier characters.
struct HeaderCase {
    const char* name;
    std::string data;
    bool program;
};

class ProgramHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ProgramHeaderTest, RecognisesExecutableImages) {
    EXPECT_EQ(isProgram(GetParam().data), GetParam().program);
}

// The "\x7f" "ELF" literals are split because a hex escape would otherwise take the following hex
// letter E into the escape. In PeSignatureAtVeryEnd, offset 0x7C in 0x80 bytes leaves exactly the
// four bytes 0x7C to 0x7F for the signature, the last place it fits.
INSTANTIATE_TEST_SUITE_P(
    Headers, ProgramHeaderTest,
    ::testing::Values(
        HeaderCase{"Elf", elfImage(), true},
        HeaderCase{"ElfMagicOnly",
                   "\x7f"
                   "ELF",
                   true},
        HeaderCase{"ElfTruncated",
                   "\x7f"
                   "EL",
                   false},
        HeaderCase{"Pe", peImage(), true},
        HeaderCase{"MzWithoutPeSignature", mzWithPeOffset(0x40, 0x80), false},
        HeaderCase{"MzTooShortForOffsetField", "MZ" + std::string(0x3C, 'x'), false},
        HeaderCase{"PeOffsetFarBeyondEnd", mzWithPeOffset(0xFFFFFFFF, 0x80), false},
        // "PE" fits but the two zero bytes of the signature would lie past the end.
        HeaderCase{"PeSignatureCutAtEnd", mzWithPeOffset(0x7E, 0x80).replace(0x7E, 2, "PE"), false},
        HeaderCase{"PeSignatureAtVeryEnd",
                   mzWithPeOffset(0x7C, 0x80).replace(0x7C, 4, std::string("PE\0\0", 4)), true},
        HeaderCase{"XmlText", intake_test::kXmlKey, false}, HeaderCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// The data is eight bytes and the length is 3, which is size minus four minus one, so exactly one
// program byte precedes the key.
TEST(EmbeddedKey, LengthOneShortOfSizeMinusFourIsAccepted) {
    // One byte of program, the key, and the length: the smallest valid layout.
    const std::string data = "P" + std::string("KEY") + littleEndian32(3);
    EXPECT_EQ(embeddedKey(data), "KEY");
}

// A zero length is not an error: the key is empty and all bytes before the length are program.
TEST(EmbeddedKey, ZeroLengthGivesEmptyKey) {
    EXPECT_EQ(embeddedKey(elfImage() + littleEndian32(0)), "");
}

TEST(EmbeddedKey, KeyIsTakenFromTheEnd) {
    EXPECT_EQ(embeddedKey(intake_test::withAppendedKey(peImage(), "<key/>")), "<key/>");
}

// message is the exact text expectVexception checks the thrown exception against.
struct LengthCase {
    const char* name;
    std::string data;
    const char* message;
};

class EmbeddedKeyErrorTest : public ::testing::TestWithParam<LengthCase> {};

// The value compared is the label that expectVexception returns from the thrown exception's
// context.
TEST_P(EmbeddedKeyErrorTest, RejectsLengthsThatDoNotFit) {
    EXPECT_EQ(expectVexception([&] { embeddedKey(GetParam().data); }, GetParam().message),
              "RunTime::KeyData::convertFile");
}

// Data of four bytes or fewer fails with "Invalid key". A length that leaves no program byte fails
// with "Invalid executable key". The last two rows use lengths at the top of the 32-bit range,
// which would wrap around in a 32-bit sum or turn negative as a signed value, and these must be
// rejected too.
INSTANTIATE_TEST_SUITE_P(
    Lengths, EmbeddedKeyErrorTest,
    ::testing::Values(
        LengthCase{"FourBytes",
                   "\x7f"
                   "ELF",
                   "Invalid key"},
        LengthCase{"Empty", "", "Invalid key"},
        // The key would take all of the data before the length: no program left.
        LengthCase{"LengthEqualsSizeMinusFour", "KEY" + littleEndian32(3),
                   "Invalid executable key"},
        LengthCase{"LengthOneTooLarge", "PKEY" + littleEndian32(5), "Invalid executable key"},
        LengthCase{"LengthHuge", elfImage() + littleEndian32(0xFFFFFFFF), "Invalid executable key"},
        LengthCase{"LengthHighBitOnly", elfImage() + littleEndian32(0x80000000),
                   "Invalid executable key"}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

}  // namespace
