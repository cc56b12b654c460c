/*
 * Tests the RunTime::KeyData intake. convertFile and readSource take a path and unwrap the key
 * from whatever holds it: a program image with an appended key, armour, a zip, tar or compressed
 * archive, or these nested. convertBytes applies only the program and armour steps to bytes in
 * memory. readSource also reads registry values when the source starts with a REG: prefix. The
 * table-driven tests build each source in the work folder, run the intake, and check the key or
 * the exact error, then check that the temporary folder is empty again.
 */
#include "frontend/intake/key_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "frontend/intake/intake_fixtures.h"
#include "key/key_size.h"
#include "runtime/system_error.h"

namespace {

using namespace intake_test;
using RunTime::KeyData::convertBytes;
using RunTime::KeyData::convertFile;
using RunTime::KeyData::readSource;

class KeyDataTest : public ScratchTest {};

// --- sources that yield a key --------------------------------------------------

struct SourceCase {
    const char* name;
    // The extension chooses archive handling, but content can do so too, as the .dat cases show,
    // and a program image is never treated as an archive whatever its name.
    std::string fileName;
    std::function<void(const std::string&)> make;
    // For file sources, convertFile and readSource must both return exactly these bytes.
    std::string expected;
};

// The explicit length keeps the bytes after the embedded zero, so the cases show that non-text
// keys come back byte for byte.
const std::string kBinaryKey("<key>\0\x01\x02\xff</key>", 14);

// ZipUpperCase shows that the extension check ignores case. The two .dat cases leave only the
// content to pick the archive path. The cases with something inside a zip show that an unpacked
// file goes through the program and armour steps again.
const SourceCase kSourceCases[] = {
    {"PlainXml", "key.xml", [](auto p) { writeFile(p, kXmlKey); }, kXmlKey},
    {"PlainBinary", "key.bin", [](auto p) { writeFile(p, kBinaryKey); }, kBinaryKey},
    {"Armoured", "key.txt", [](auto p) { writeFile(p, "Dear customer,\n\n" + armour(kXmlKey)); },
     kXmlKey},
    {"ElfWithArmouredKey", "setup",
     [](auto p) { writeFile(p, withAppendedKey(elfImage(), armour(kXmlKey))); }, kXmlKey},
    {"PeWithPlainKey", "setup.exe",
     [](auto p) { writeFile(p, withAppendedKey(peImage(), kXmlKey)); }, kXmlKey},
    // A program file is never looked at as an archive, whatever its name.
    {"ProgramNamedLikeArchive", "setup.zip",
     [](auto p) { writeFile(p, withAppendedKey(elfImage(), kXmlKey)); }, kXmlKey},
    {"ZipWithArmouredKey", "key.zip",
     [](auto p) { writeArchive(p, Kind::Zip, {file("key.txt", armour(kXmlKey))}); }, kXmlKey},
    {"ZipUpperCase", "KEY.ZIP", [](auto p) { writeArchive(p, Kind::Zip, {file("k", kXmlKey)}); },
     kXmlKey},
    {"TarWithPlainKey", "key.tar",
     [](auto p) { writeArchive(p, Kind::Tar, {file("key.xml", kXmlKey)}); }, kXmlKey},
    {"Tgz", "key.tgz", [](auto p) { writeArchive(p, Kind::Tgz, {file("key.xml", kXmlKey)}); },
     kXmlKey},
    {"Tbz", "key.tbz", [](auto p) { writeArchive(p, Kind::Tbz, {file("key.xml", kXmlKey)}); },
     kXmlKey},
    {"PlainGz", "key.xml.gz",
     [](auto p) { writeArchive(p, Kind::PlainGz, {file("x", armour(kXmlKey))}); }, kXmlKey},
    {"ZipFoundByContent", "download.dat",
     [](auto p) { writeArchive(p, Kind::Zip, {file("key.xml", kXmlKey)}); }, kXmlKey},
    {"Bz2FoundByContent", "download.dat",
     [](auto p) { writeArchive(p, Kind::PlainBz2, {file("x", kXmlKey)}); }, kXmlKey},
    {"ZipHoldingProgramFile", "key.zip",
     [](auto p) {
         writeArchive(p, Kind::Zip, {file("setup", withAppendedKey(elfImage(), armour(kXmlKey)))});
     },
     kXmlKey},
    {"ZipHoldingBinaryKey", "key.zip",
     [](auto p) { writeArchive(p, Kind::Zip, {file("key.bin", kBinaryKey)}); }, kBinaryKey},
};

TEST_F(KeyDataTest, ConvertFileUnwrapsEveryContainer) {
    for (const SourceCase& c : kSourceCases) {
        SCOPED_TRACE(c.name);
        const std::string path = workFile(c.fileName);
        c.make(path);
        EXPECT_EQ(convertFile(path), c.expected);
        EXPECT_EQ(readSource(path), c.expected);
        // Archives are unpacked under $TMPDIR, so an empty listing after each case shows the
        // unpack folder was removed.
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
        ::unlink(path.c_str());
    }
}

// --- sources that fail ----------------------------------------------------------

enum class Match { Exact, Archive };

struct FailureCase {
    const char* name;
    std::string fileName;
    std::function<void(const std::string&)> make;
    // Exact: the whole message. Archive: the archive step's call text, which
    // follows the archive library's own text and " (Error code 1) at ".
    std::string message;
    // Archive cases match only the message's tail, since its start is the archive library's own
    // text.
    Match match;
    // Label of the first context record, naming the step that refused.
    std::string label;
};

// Shared by two files, a lone folder, and a single file under a folder. The last shows that a
// folder counts, even where the archive lists only one entry.
const char kMoreThanOne[] = "The archive file contains more than one file and will be ignored.";

// A stored, uncompressed zip keeps the key text literally in the archive bytes, so changing one
// byte breaks the entry's CRC-32. If the text were not found, the archive would stay valid and the
// failure test would report no exception.
std::string storedZipWithFlippedByte(const std::string& path) {
    writeArchive(path, Kind::ZipStored, {file("key.xml", kXmlKey)});
    std::string data = readFile(path);
    const size_t at = data.find("KEY.00000001");
    if (at != std::string::npos) {
        data[at] = 'X';
    }
    return data;
}

const FailureCase kFailureCases[] = {
    {"ElfOfFourBytes", "setup",
     [](auto p) {
         // Only the ELF magic with nothing after it: this is refused as "Invalid key", not with
         // the executable-key message the longer images get.
         writeFile(p,
                   "\x7f"
                   "ELF");
     },
     "Invalid key", Match::Exact, "RunTime::KeyData::convertFile"},
    {"ElfLengthLies", "setup",
     [](auto p) { writeFile(p, elfImage() + "key" + littleEndian32(0x7FFFFFFF)); },
     "Invalid executable key", Match::Exact, "RunTime::KeyData::convertFile"},
    {"ElfLengthCoversProgram", "setup",
     [](auto p) {
         // The length equals the whole image, e.g. an image of N bytes plus 4 length bytes puts
         // the key at offset 0 over the program itself. That is refused just like a length beyond
         // the file.
         const std::string image = elfImage();
         writeFile(p, image + littleEndian32(static_cast<uint32_t>(image.size())));
     },
     "Invalid executable key", Match::Exact, "RunTime::KeyData::convertFile"},
    {"ArmourWithoutLineFeed", "key.txt", [](auto p) { writeFile(p, "-----BEGIN TARVO KEY-----"); },
     "Invalid key", Match::Exact, "Encode::decodeTarvoKey"},
    {"ArmourWithBrokenLine", "key.txt",
     [](auto p) { writeFile(p, "-----BEGIN TARVO KEY-----\nM0V%T\n-----END TARVO KEY-----\n"); },
     "Unable to base64 string decode", Match::Exact, "UUEncode::decode"},
    {"ArmourWithoutEndTruncated", "key.txt",
     [](auto p) { writeFile(p, armour(kXmlKey).substr(0, 60)); }, "Unable to base64 string decode",
     Match::Exact, "UUEncode::decode"},
    {"ZipWithTwoFiles", "key.zip",
     [](auto p) {
         // Refused although each file on its own would be a valid key.
         writeArchive(p, Kind::Zip, {file("a.xml", kXmlKey), file("b.xml", kXmlKey)});
     },
     kMoreThanOne, Match::Exact, "Archive::fileData"},
    {"ZipWithFolderOnly", "key.zip", [](auto p) { writeArchive(p, Kind::Zip, {folder("keys/")}); },
     kMoreThanOne, Match::Exact, "Archive::fileData"},
    {"TarWithFileInFolder", "key.tar",
     [](auto p) { writeArchive(p, Kind::Tar, {file("keys/key.xml", kXmlKey)}); }, kMoreThanOne,
     Match::Exact, "Archive::fileData"},
    {"EmptyZip", "key.zip", [](auto p) { writeArchive(p, Kind::Zip, {}); },
     "The empty archive will be ignored.", Match::Exact, "Archive::fileData"},
    {"EmptyTar", "key.tar", [](auto p) { writeArchive(p, Kind::Tar, {}); },
     "The empty archive will be ignored.", Match::Exact, "Archive::fileData"},
    {"ZipHoldingLyingProgram", "key.zip",
     [](auto p) {
         // A lying program inside a zip reports convertFile's label, since the unpacked file goes
         // back through convertFile's program step.
         writeArchive(p, Kind::Zip, {file("setup", elfImage() + littleEndian32(0xFFFFFFF0))});
     },
     "Invalid executable key", Match::Exact, "RunTime::KeyData::convertFile"},
    {"ZipHoldingBrokenArmour", "key.zip",
     [](auto p) { writeArchive(p, Kind::Zip, {file("k", "-----BEGIN TARVO KEY-----\n#0\n")}); },
     "Unable to base64 string decode", Match::Exact, "UUEncode::decode"},
    {"TarWithDotDot", "key.tar",
     [](auto p) { writeArchive(p, Kind::Tar, {file("../escape.xml", kXmlKey)}); },
     "Unable to unpact archive ", Match::Archive, "Archive::unpackTemporary"},
    {"TarWithAbsolutePath", "key.tar",
     [](auto p) { writeArchive(p, Kind::Tar, {file(p + ".escaped", kXmlKey)}); },
     "Unable to unpact archive ", Match::Archive, "Archive::unpackTemporary"},
    {"TarWithSymlink", "key.tar",
     [](auto p) { writeArchive(p, Kind::Tar, {symlinkEntry("key.xml", "/etc/passwd")}); },
     "Unable to unpact archive ", Match::Archive, "Archive::unpackTemporary"},
    {"ZipWithSymlink", "key.zip",
     [](auto p) { writeArchive(p, Kind::Zip, {symlinkEntry("key.xml", "/etc/passwd")}); },
     "Unable to unpact archive ", Match::Archive, "Archive::unpackTemporary"},
    {"TarWritingThroughSymlink", "key.tar",
     [](auto p) {
         // A symlink to the work folder, then a file written through it. If extraction followed
         // the link, "planted" would appear in the work folder, which the listing check after each
         // case would catch.
         writeArchive(p, Kind::Tar,
                      {symlinkEntry("out", p.substr(0, p.rfind('/'))), file("out/planted", "x")});
     },
     "Unable to unpact archive ", Match::Archive, "Archive::unpackTemporary"},
    {"TarWithHardlink", "key.tar",
     [](auto p) { writeArchive(p, Kind::Tar, {hardlinkEntry("key.xml", "/etc/passwd")}); },
     "Unable to unpact archive ", Match::Archive, "Archive::unpackTemporary"},
    {"ZipWithBadCrc", "key.zip", [](auto p) { writeFile(p, storedZipWithFlippedByte(p)); },
     "Archive ", Match::Archive, "Archive::unpackTemporary"},
    {"TruncatedTgz", "key.tgz",
     [](auto p) {
         writeArchive(p, Kind::Tgz, {file("key.xml", std::string(100000, 'k') + kXmlKey)});
         const std::string data = readFile(p);
         // Only the first half of the compressed file is kept, so decompression runs out of input.
         writeFile(p, data.substr(0, data.size() / 2));
     },
     "Archive ", Match::Archive, "Archive::unpackTemporary"},
    {"GzWithBadCrc", "key.xml.gz",
     [](auto p) {
         writeArchive(p, Kind::PlainGz, {file("x", kXmlKey)});
         std::string data = readFile(p);
         data[data.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
         writeFile(p, data);
     },
     "Archive ", Match::Archive, "Archive::unpackTemporary"},
    {"TruncatedGz", "key.xml.gz",
     [](auto p) {
         writeArchive(p, Kind::PlainGz, {file("x", armour(kXmlKey))});
         const std::string data = readFile(p);
         // Dropping the last 20 bytes removes the 8-byte gzip trailer and part of the deflate
         // data.
         writeFile(p, data.substr(0, data.size() - 20));
     },
     "Archive ", Match::Archive, "Archive::unpackTemporary"},
    {"TextNamedZip", "key.zip", [](auto p) { writeFile(p, kXmlKey); }, "Archive ", Match::Archive,
     "Archive::unpackTemporary"},
    {"ArjIsNotReadable", "key.arj", [](auto p) { writeFile(p, "\x60\xea" + std::string(40, 'a')); },
     "Archive ", Match::Archive, "Archive::unpackTemporary"},
    {"EmptyFileNamedTar", "key.tar", [](auto p) { writeFile(p, ""); }, "Archive ", Match::Archive,
     "Archive::unpackTemporary"},
};

// Builds the tail every archive error must end with. The generic "Archive " text wraps the path in
// a sentence, e.g. /s/work/key.zip gives " (Error code 1) at Archive /s/work/key.zip is invalid.".
// Every other text is followed directly by the path.
std::string expectedArchiveSuffix(const FailureCase& c, const std::string& path) {
    const std::string callText =
        c.message == "Archive " ? "Archive " + path + " is invalid." : c.message + path;
    return " (Error code 1) at " + callText;
}

TEST_F(KeyDataTest, BadSourcesFailWithTheirMessageAndLeaveNothingBehind) {
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        const std::string path = workFile(c.fileName);
        c.make(path);
        try {
            convertFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const vexception& e) {
            if (c.match == Match::Exact) {
                EXPECT_EQ(e.message(), c.message);
            } else {
                EXPECT_THAT(e.message(), ::testing::EndsWith(expectedArchiveSuffix(c, path)));
                // The message must be longer than the suffix, so the library's text in front of it
                // is not empty.
                EXPECT_GT(e.message().size(), expectedArchiveSuffix(c, path).size());
                // Archive failures are system errors whose code, 1, is the one shown in the text.
                const auto* system = dynamic_cast<const vosexception*>(&e);
                ASSERT_NE(system, nullptr);
                EXPECT_EQ(system->code(), 1);
            }
            ASSERT_FALSE(e.context().empty());
            EXPECT_EQ(e.context().front().label, c.label);
        }
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
        // Only the source may be in the work folder, so nothing was extracted beside it.
        EXPECT_THAT(listDirectory(work()), ::testing::ElementsAre(c.fileName));
        // The absolute-path case names an entry at the source path plus ".escaped", which must not
        // have been created.
        EXPECT_NE(::access((path + ".escaped").c_str(), F_OK), 0);
        ::unlink(path.c_str());
    }
}

// Called with a relative name from inside the work folder, yet the message must give the absolute
// path, so it does not depend on the current folder.
TEST_F(KeyDataTest, ArchiveMessagesNameTheAbsolutePath) {
    writeFile(workFile("text.zip"), kXmlKey);
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(work().c_str()), 0);
    std::string message;
    try {
        convertFile("text.zip");
    } catch (const vexception& e) {
        message = e.message();
    }
    // Restored before the checks so that later tests run from the original folder.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_THAT(message, ::testing::EndsWith(" at Archive " + work() + "/text.zip is invalid."));
}

// A missing file fails at the open step, with errno 2 and the path in the text.
TEST_F(KeyDataTest, MissingFileIsFileNotFound) {
    const std::string path = workFile("absent.xml");
    try {
        readSource(path);
        FAIL() << "no exception";
    } catch (const VFileNotFoundException& e) {
        EXPECT_EQ(e.message(),
                  "No such file or directory (Error code 2) at Open file '" + path + "'");
    }
}

// The failure comes from the read step with errno 21, so a folder gets past the open and fails
// only when read.
TEST_F(KeyDataTest, FolderIsUnreadable) {
    try {
        convertFile(work());
        FAIL() << "no exception";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.message(), "Is a directory (Error code 21) at Read from file '" + work() + "'");
    }
}

// $TMPDIR names a folder that does not exist, so making the unpack folder fails. The text shows
// that the folder is made under $TMPDIR with a name starting with "{".
TEST_F(KeyDataTest, UncreatableTemporaryFolderIsTheMakeDirError) {
    const std::string path = workFile("key.zip");
    writeArchive(path, Kind::Zip, {file("key.xml", kXmlKey)});
    ::setenv("TMPDIR", (base_ + "/missing").c_str(), 1);
    try {
        convertFile(path);
        FAIL() << "no exception";
    } catch (const VFileNotFoundException& e) {
        EXPECT_THAT(e.message(), ::testing::StartsWith("No such file or directory (Error code 2) "
                                                       "at CreateDirectory(" +
                                                       base_ + "/missing/{"));
        EXPECT_EQ(e.context().front().label, "makeDir");
    }
    // The failed intake created nothing in the scratch base. The fixture puts the changed $TMPDIR
    // back afterwards.
    EXPECT_THAT(listDirectory(base_), ::testing::UnorderedElementsAre("work", "tmp"));
}

// A program image is stripped to its appended key before armour is decoded, and plain key text
// passes through unchanged.
TEST(ConvertBytes, AppliesProgramThenArmourSteps) {
    EXPECT_EQ(convertBytes(withAppendedKey(elfImage(), armour(kXmlKey))), kXmlKey);
    EXPECT_EQ(convertBytes(withAppendedKey(peImage(), kXmlKey)), kXmlKey);
    EXPECT_EQ(convertBytes(armour(kXmlKey)), kXmlKey);
    EXPECT_EQ(convertBytes(kXmlKey), kXmlKey);
    // Armour around a program image is decoded, not searched for a key.
    const std::string program = withAppendedKey(elfImage(), "inner");
    EXPECT_EQ(convertBytes(armour(program)), program);
}

// --- registry sources -------------------------------------------------------------

std::string hexList(const std::string& bytes) {
    // Renders bytes as the comma-separated, two-digit lower-case hex of a .reg "hex:" value, e.g.
    // "ab" gives "61,62".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The comma goes before every byte except the first.
        out += i ? "," : "";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Writes a .reg text file with three values, armoured key bytes, the binary key and a string
// value, and points the registry environment variable at it.
class RegistrySourceTest : public ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // Saved so TearDown can restore a variable that was set, or remove one that was unset.
        const char* old = ::getenv("TARVO_REGISTRY");
        hadRegistry_ = old != nullptr;
        oldRegistry_ = hadRegistry_ ? old : "";
        const std::string store = workFile("registry.reg");
        writeFile(store,
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\Main]\r\n"
                  "\"Key\"=hex:" +
                      hexList(armour(kXmlKey)) +
                      "\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\Binary]\r\n"
                      "\"Key\"=hex:" +
                      hexList(kBinaryKey) +
                      "\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\Text]\r\n"
                      "\"Key\"=\"" +
                      std::string("plain text") + "\"\r\n");
        ::setenv("TARVO_REGISTRY", store.c_str(), 1);
    }
    void TearDown() override {
        if (hadRegistry_) {
            ::setenv("TARVO_REGISTRY", oldRegistry_.c_str(), 1);
        } else {
            ::unsetenv("TARVO_REGISTRY");
        }
        ScratchTest::TearDown();
    }

  private:
    bool hadRegistry_ = false;
    std::string oldRegistry_;
};

TEST_F(RegistrySourceTest, ValueBytesAreReturnedWithoutUnwrapping) {
    // The REG: prefix is matched regardless of case.
    for (const char* prefix : {"REG:", "reg:", "Reg:", "rEG:"}) {
        SCOPED_TRACE(prefix);
        // The bytes come back as stored: registry sources are not unwrapped, so the armour stays.
        EXPECT_EQ(readSource(std::string(prefix) + "SOFTWARE\\Tarvo\\Keys\\Main"), armour(kXmlKey));
    }
    // Subkey names match regardless of case too: the lower-case path finds the Binary value.
    EXPECT_EQ(readSource("REG:software\\tarvo\\keys\\binary"), kBinaryKey);
}

TEST_F(RegistrySourceTest, MissingKeyIsTheGetBlobError) {
    try {
        readSource("reg:SOFTWARE\\Tarvo\\Keys\\Absent");
        FAIL() << "no exception";
    } catch (const vosexception& e) {
        // A missing subkey is a system error with errno 2, and the text names the subkey and the
        // value read, which is Key.
        EXPECT_EQ(e.message(),
                  "No such file or directory (Error code 2) at getBlob subKey=SOFTWARE\\Tarvo\\"
                  "Keys\\Absent value=Key");
        EXPECT_EQ(e.context().front().label, "registry::getBlob");
    }
}

TEST_F(RegistrySourceTest, ValueOfAnotherTypeIsRefused) {
    // A string value is refused; only the hex, binary value is taken.
    EXPECT_EQ(expectVexception([] { readSource("REG:SOFTWARE\\Tarvo\\Keys\\Text"); },
                               "RegQueryValueEx invalid type of 'Key"),
              "registry::getBlob");
}

// A registry value is a key document as it is, bounded like one.
TEST_F(RegistrySourceTest, ValueLongerThanAKeyDocumentIsRefused) {
    // Exactly the key-document limit; one byte more is refused with readSource's own label rather
    // than the registry reader's.
    const std::string atBound(kelmar::key::kMaxKeyDocumentSize, 'k');
    writeFile(workFile("registry.reg"),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\AtBound]\r\n"
              "\"Key\"=hex:" +
                  hexList(atBound) +
                  "\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\OverBound]\r\n"
                  "\"Key\"=hex:" +
                  hexList(atBound + "k") + "\r\n");
    EXPECT_EQ(readSource("REG:SOFTWARE\\Tarvo\\Keys\\AtBound"), atBound);
    EXPECT_EQ(expectVexception([] { readSource("REG:SOFTWARE\\Tarvo\\Keys\\OverBound"); },
                               kelmar::key::keyTooLargeText()),
              "RunTime::KeyData::readSource");
}

// "REG" is too short and "REGkey" has no colon, so both are read as files from the current folder.
TEST_F(RegistrySourceTest, ShortOrColonlessSourcesAreFiles) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(work().c_str()), 0);
    writeFile("REG", "short name");
    writeFile("REGkey", "no colon");
    const std::string shortName = readSource("REG");
    const std::string noColon = readSource("REGkey");
    // Restored before the checks so that later tests run from the original folder.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(shortName, "short name");
    EXPECT_EQ(noColon, "no colon");
}

}  // namespace
