/*
 * Tests KeyReaders, the chain that hands key data to the first of three readers whose format check
 * claims it: additional keys, then the namespaced property XML format, then the typed format. Once
 * a reader is chosen, its failure reaches the caller as thrown. Data no reader claims fails with
 * ExKeyNotValid "Unknown key format". readKeyFile reads a file's bytes whole, takes the file's
 * name as origin and reports open failures as FilesystemError.
 */
#include "key/key_readers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include "key/additional_key_reader.h"
#include "key/bl_key_reader.h"
#include "key/exceptions.h"
#include "key/filesystem_error.h"
#include "key/xml_key.h"
#include "key/xml_key_reader.h"
#include "key_test_files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

using testing::messageOf;
using testing::readKeyData;

// A property-format document with the given extra value text.
std::string propertyKey(const std::string& extraValue = "'x'") {
    // The key element must have XMLKeyReader::kNamespaceUri as its default namespace for the
    // property reader to claim it. extraValue goes into the note value so tests can plant marker
    // text inside an otherwise valid key.
    return std::string("<k><key xmlns=\"") + XMLKeyReader::kNamespaceUri +
           "\"><properties>"
           "<property><name>key-number</name><value>'PROP.0001'</value></property>"
           "<property><name>note</name><value>" +
           extraValue +
           "</value></property>"
           "</properties></key></k>";
}

// The smallest typed-format key that reads: the three required properties and a description
// keytype.
const char* kTypedKey =
    "<license format=\"brightloom-2\"><product type=\"string\">p</product>"
    "<key-number type=\"string\">TYPED</key-number><key-version type=\"string\">1</key-version>"
    "<description><keytype>T</keytype></description></license>";

TEST(KeyReadersTest, ChainOrder) {
    const KeyReaders chain;
    const auto& readers = chain.readers();
    // The order of this list is the order in which the readers are asked.
    ASSERT_EQ(3u, readers.size());
    EXPECT_TRUE(std::dynamic_pointer_cast<AdditionalKeyReader>(readers[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<XMLKeyReader>(readers[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<BLKeyReader>(readers[2]));
}

TEST(KeyReadersTest, PicksTheReaderOfEachFormat) {
    KeyReaders chain;
    EXPECT_TRUE(std::dynamic_pointer_cast<AdditionalKey>(
        chain.readKey(readKeyData("additional_key.txt"), "")));
    EXPECT_TRUE(std::dynamic_pointer_cast<AdditionalKey>(
        chain.readKey(readKeyData("additional_key.hex"), "")));
    EXPECT_TRUE(std::dynamic_pointer_cast<XMLKey>(chain.readKey(propertyKey(), "")));
    EXPECT_TRUE(std::dynamic_pointer_cast<BLKey>(chain.readKey(readKeyData("bl_key_v2.xml"), "")));
    EXPECT_TRUE(std::dynamic_pointer_cast<BLKey>(
        chain.readKey(readKeyData("bl_key_v3_namespaced.xml"), "")));
}

// The property reader is asked before the typed reader, so the typed-format marker in a value does
// not change which reader builds the key.
TEST(KeyReadersTest, PropertyFormatWinsOverTypedFormatMarker) {
    std::shared_ptr<Key> key = KeyReaders().readKey(propertyKey("format=\"brightloom-2\""), "");
    EXPECT_TRUE(std::dynamic_pointer_cast<XMLKey>(key));
    EXPECT_EQ("PROP", key->keyNumber);
}

TEST(KeyReadersTest, AdditionalMarkerWinsOverEveryXmlFormat) {
    // The marker inside an otherwise valid XML key sends it to the additional
    // key reader, which then fails on it: no other reader is tried.
    const std::string marked = propertyKey("'-----BEGIN TARVO ADDITIONAL KEY-----'");
    EXPECT_EQ("Unable to load key. Invalid key data.",
              messageOf([&] { KeyReaders().readKey(marked, ""); }));
}

TEST(KeyReadersTest, HexadecimalLookingDataIsTakenForAnAdditionalKey) {
    std::string typed = kTypedKey;
    // The padding keeps the typed key at an even length, so 50 a's plus it stay even.
    if (typed.size() % 2 != 0) {
        typed += ' ';
    }
    // 50 hex digits and an even length: the additional key reader takes it,
    // although the typed-format marker is there too.
    const std::string even = std::string(50, 'a') + typed;
    EXPECT_EQ("Unable to load key. Invalid key data.",
              messageOf([&] { KeyReaders().readKey(even, ""); }));
    // One byte more makes the length odd: the typed-format reader gets it.
    const std::string odd = even + " ";
    // At an odd length the typed reader gets it, and its parser fails because the document starts
    // with a's rather than '<'.
    EXPECT_EQ("Parser error in memory:1: Start tag expected, '<' not found\n",
              messageOf([&] { KeyReaders().readKey(odd, ""); }));
}

// The hexadecimal additional form is claimed only at an even total length, line breaks counted:
// one extra newline makes it unknown, and two make it readable again.
TEST(KeyReadersTest, HexadecimalFormNeedsAnEvenLengthWithItsLineBreaks) {
    const std::string hex = readKeyData("additional_key.hex");
    ASSERT_EQ(0u, hex.size() % 2);
    EXPECT_EQ("ADD", KeyReaders().readKey(hex, "")->keyNumber);
    EXPECT_EQ("Unknown key format", messageOf([&] { KeyReaders().readKey(hex + "\n", ""); }));
    EXPECT_EQ("ADD", KeyReaders().readKey(hex + "\n\n", "")->keyNumber);
}

TEST(KeyReadersTest, FiftyHexDigitsGoToTheAdditionalKeyReader) {
    // Recognised by length and prefix alone; the reader then finds no key in
    // them, and no other reader is asked.
    const std::string cases[] = {std::string(50, 'a'), std::string(50, '0') + "zz",
                                 std::string(50, 'F') + "<license format=\"brightloom-2\"/>"};
    for (const std::string& data : cases) {
        EXPECT_EQ("Unable to load key. Invalid key data.",
                  messageOf([&] { KeyReaders().readKey(data, ""); }))
            << data;
    }
}

struct UnknownCase {
    const char* label;
    std::string data;
};

// Each input is claimed by no reader. 49 or 51 hex digits miss the length, single quotes miss the
// typed marker, another namespace misses the property reader, and a BEGIN line without the
// additional marker misses the additional reader.
TEST(KeyReadersTest, UnrecognisedDataIsUnknownKeyFormat) {
    const UnknownCase cases[] = {
        {"empty", ""},
        {"49 hex digits", std::string(49, '0')},
        {"51 hex digits", std::string(51, '0')},
        {"plain XML", "<license><product>p</product></license>"},
        {"typed format in other quotes", "<license format='brightloom-2'/>"},
        {"namespace with another host",
         "<key xmlns=\"http://example.org/xsd/product-key-1.x.xsd\"/>"},
        {"line form without marker", "-----BEGIN KEY-----\nproduct='p'\n-----END KEY-----\n"},
    };
    for (const UnknownCase& c : cases) {
        EXPECT_EQ("Unknown key format", messageOf([&] { KeyReaders().readKey(c.data, ""); }))
            << c.label;
        EXPECT_THROW(KeyReaders().readKey(c.data, ""), ExKeyNotValid) << c.label;
    }
}

// A marker in a comment makes the typed reader claim the data, and its own check of the root's
// format word then rejects it; no later reader is asked.
TEST(KeyReadersTest, ChosenReadersFailureReachesTheCallerUnchanged) {
    KeyReaders chain;
    // The marker sits in a comment; the root's own format word is another.
    EXPECT_EQ("not an BrightLoom v2 key", messageOf([&] {
                  chain.readKey("<l format=\"x\"><!-- format=\"brightloom-2\" --></l>", "");
              }));
    EXPECT_EQ("not an Tarvo XML key, properties Element not found", messageOf([&] {
                  chain.readKey(std::string("<k><key xmlns=\"") + XMLKeyReader::kNamespaceUri +
                                    "\"/></k><!-- format=\"brightloom-2\" -->",
                                "");
              }));
    // The typed key followed by an unclosed tag is claimed by the typed reader, and its failure
    // surfaces as ExKeyNotValid.
    EXPECT_THROW(chain.readKey(kTypedKey + std::string("<x>"), ""), ExKeyNotValid);
    // A malformed additional key fails inside its reader as boost::bad_lexical_cast, passed
    // through the chain unchanged.
    EXPECT_THROW(chain.readKey(std::string("-BEGIN TARVO ADDITIONAL KEY-\n--\nproduct='p'\n"
                                           "key_number=1.0001\n--\n"),
                               ""),
                 boost::bad_lexical_cast);
}

TEST(KeyReadersTest, OriginComesFromTheCaller) {
    std::shared_ptr<Key> key = KeyReaders().readKey(readKeyData("bl_key_v2.xml"), "given");
    EXPECT_EQ("given", key->origin);
}

// Each test gets its own scratch directory, and write returns the path of the file it creates
// there. dir_ must be declared after scratch_, since members are initialised in declaration order.
class KeyReadersFileTest : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& data) {
        return scratch_.writeFile(name, data);
    }
    test_support::ScratchDirectory scratch_;
    const std::string dir_ = scratch_.path();
};

TEST_F(KeyReadersFileTest, ReadsFileWithItsNameAsOrigin) {
    const std::string data = readKeyData("additional_key.txt");
    std::shared_ptr<Key> key = KeyReaders().readKeyFile(write("keyA1b2C3d4", data));
    EXPECT_EQ("keyA1b2C3d4", key->origin);
    EXPECT_EQ(data, key->rawData);
    EXPECT_EQ("ADD", key->keyNumber);
}

TEST_F(KeyReadersFileTest, ReadsBinaryContentWholeAndRefusesANulByte) {
    // A NUL byte neither cuts the file short nor passes in a key: what
    // follows it is no part of the document a parser would see.
    const std::string data = "-----BEGIN TARVO ADDITIONAL KEY-----\n" +
                             std::string("#\0\xff\n", 4) +
                             "product='p'\nkey_number='1.0001'\n--END--\n";
    std::string path = write("additional", data);
    // readFileBytes returns every byte, NUL and 0xff included, so the refusal comes from the chain
    // and not from a cut-off read.
    EXPECT_EQ(data, KeyReaders::readFileBytes(path));
    EXPECT_EQ("Unknown key format", messageOf([&] { KeyReaders().readKeyFile(path); }));
    std::string withoutNul = data;
    withoutNul.erase(withoutNul.find('\0'), 1);
    // Without the NUL the same data reads, so the NUL alone caused the refusal.
    EXPECT_EQ("1.0001", KeyReaders().readKeyFile(write("without", withoutNul))->keyId());
}

TEST_F(KeyReadersFileTest, FileErrors) {
    const std::string missing = dir_ + "/absent";
    // what() joins the message, the path and the system error text; the FilesystemError fields
    // hold each part, with errno as errorNumber.
    EXPECT_EQ("Cannot open file: " + missing + ": No such file or directory",
              messageOf([&] { KeyReaders().readKeyFile(missing); }));
    try {
        KeyReaders().readKeyFile(missing);
        FAIL() << "no exception";
    } catch (const FilesystemError& error) {
        EXPECT_EQ("Cannot open file", error.message);
        EXPECT_EQ(missing, error.path);
        EXPECT_EQ(ENOENT, error.errorNumber);
    }
    EXPECT_EQ("Cannot open file: " + dir_ + ": Is a directory",
              messageOf([&] { KeyReaders().readKeyFile(dir_); }));
    // An empty file opens and yields empty data, which no reader claims.
    EXPECT_EQ("Unknown key format",
              messageOf([&] { KeyReaders().readKeyFile(write("empty", "")); }));
}

TEST_F(KeyReadersFileTest, UnreadableFileCannotBeOpened) {
    // Mode 0 denies reading to every user but root, whose reads ignore mode, so the test is
    // skipped when run as root.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    std::string path = write("locked", kTypedKey);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0));
    EXPECT_EQ("Cannot open file: " + path + ": Permission denied",
              messageOf([&] { KeyReaders().readKeyFile(path); }));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
