/*
 * Exercises the additional-key reader through its static helpers and its read entry point:
 * classifyValue turns a property's spelling into a string, bool or int32 value, serverUrlFromHost
 * builds an HTTPS URL, and read parses line-form or hexadecimal data into a Key. Inputs are built
 * inline with lineKey and minimalKey or loaded as fixtures through readKeyData. Failures are
 * checked by comparing the thrown exception's text through messageOf, and by type through
 * EXPECT_THROW. Every read call builds a fresh AdditionalKeyReader, so no state carries from one
 * case to the next.
 */
#include "key/additional_key_reader.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/variant.hpp>

#include "key/exceptions.h"
#include "key/key_server.h"
#include "key_test_files.h"

namespace kelmar {
namespace key {
namespace {

using testing::messageOf;
using testing::readKeyData;

// Message expected wherever the reader reports invalid key data rather than passing on a more
// specific error.
const std::string kInvalid = "Unable to load key. Invalid key data.";

// A line-form document with the given property lines.
std::string lineKey(const std::string& lines) {
    // Callers end each property line with a line feed, so the closing marker starts on a fresh
    // line as the line form requires.
    return "-----BEGIN TARVO ADDITIONAL KEY-----\n" + lines +
           "-----END TARVO ADDITIONAL KEY-----\n";
}

// The smallest key that reads, plus `extra` lines.
std::string minimalKey(const std::string& extra = "") {
    // Product and key number are the two properties a read needs to succeed; ReadFailures shows
    // that dropping either one fails.
    return lineKey("product='tarvo-dns'\nkey_number='1234.0001'\n" + extra);
}

// The empty default origin is what DefaultsWhenOptionalPropertiesAreAbsent expects to find
// unchanged in Key::origin.
std::shared_ptr<Key> read(const std::string& data, const std::string& origin = "") {
    return AdditionalKeyReader().read(data, origin);
}

struct ValueCase {
    const char* text;
    PropertyValue value;
};

// Quotes choose a string and only the outer pair is stripped, so a quote of the other kind stays
// inside, and three double quotes yield one double quote. Bare true or false become bool, while
// bare digits or the word unlimited become int32; unlimited maps to 2147483647, the int32 maximum.
TEST(AdditionalKeyReaderTest, ValueSpellingChoosesKind) {
    const ValueCase cases[] = {
        {"'1234.0001'", std::string("1234.0001")},
        {"\"text\"", std::string("text")},
        {"''", std::string("")},
        {"\"'\"", std::string("'")},
        {"'a\"b'", std::string("a\"b")},
        {"\"\"\"", std::string("\"")},
        {"true", true},
        {"false", false},
        {"42", std::int32_t{42}},
        {"-7", std::int32_t{-7}},
        {"unlimited", std::int32_t{2147483647}},
        {"2147483647", std::int32_t{2147483647}},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(c.value, AdditionalKeyReader::classifyValue(c.text)) << c.text;
    }
}

// A value that opens with a quote must close with the same quote and be at least two characters
// long, so a lone quote fails even though it both starts and ends with one.
TEST(AdditionalKeyReaderTest, UnclosedQuoteIsBadString) {
    const char* cases[] = {"'", "\"", "'abc", "\"abc'", "'abc\""};
    for (const char* text : cases) {
        EXPECT_EQ("Bad string value \"" + std::string(text) + "\"",
                  messageOf([&] { AdditionalKeyReader::classifyValue(text); }))
            << text;
        EXPECT_THROW(AdditionalKeyReader::classifyValue(text), AdditionalKeyReader::ExBadProperty);
    }
}

// The message reaches the terminal and the logs; the value came with the key.
TEST(AdditionalKeyReaderTest, BadStringValueShowsItsControlsEscaped) {
    EXPECT_EQ("Bad string value \"'a\\x1B]0;x\\x07\\u009B\\xFF\"",
              messageOf([] { AdditionalKeyReader::classifyValue("'a\x1b]0;x\x07\xc2\x9b\xff"); }));
}

// Text that is neither quoted nor true or false goes through a boost lexical cast to int32. That
// cast accepts no padding, no other spelling of true, no hex prefix and nothing above 2147483647,
// so 2147483648 throws.
TEST(AdditionalKeyReaderTest, UnquotedTextMustBeAWholeInteger) {
    const char* cases[] = {"1234.0001", "", " 42", "42 ", "True", "abc", "2147483648", "0x10"};
    for (const char* text : cases) {
        EXPECT_THROW(AdditionalKeyReader::classifyValue(text), boost::bad_lexical_cast) << text;
    }
}

TEST(AdditionalKeyReaderTest, ServerUrlFromHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"keys.example.org:8443", "https://keys.example.org:8443/"},
        {"keys.example.org", "https://keys.example.org:443/"},
        {"", "https://:443/"},
        {"host:", "https://host:/"},
        {"host:1:2", "https://host:1:2/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, AdditionalKeyReader::serverUrlFromHost(c.first)) << c.first;
    }
}

// Checks every field the reader fills from the fixture, including origin and rawData, which come
// from the read call's arguments rather than from the key text.
TEST(AdditionalKeyReaderTest, ReadsFixtureFields) {
    const std::string data = readKeyData("additional_key.txt");
    std::shared_ptr<Key> key = read(data, "key1234");
    ASSERT_TRUE(std::dynamic_pointer_cast<AdditionalKey>(key));
    EXPECT_EQ("tarvo-antivirus", key->productName);
    EXPECT_EQ("ADD", key->keyNumber);
    EXPECT_EQ("0042", key->keyVersion);
    EXPECT_FALSE(key->noVersionSeparator);
    EXPECT_EQ("t1cket", key->updateTicket);
    EXPECT_EQ("https://keys.example.org:8443/", key->serverUrl);
    EXPECT_EQ(Date(2024, 1, 31), key->updateDate);
    EXPECT_EQ("tarvo-win", key->managedBy);
    EXPECT_EQ("key1234", key->origin);
    EXPECT_EQ(data, key->rawData);
    // 2147483647 is the int32 maximum, the same value classifyValue returns for unlimited.
    EXPECT_EQ(2147483647, key->getProperty(kCoreNamespace, "mailboxes").get<std::int32_t>());
    EXPECT_EQ(25, key->getProperty(kCoreNamespace, "seats").get<std::int32_t>());
    EXPECT_TRUE(key->getProperty(kCoreNamespace, "multiple").get<bool>());
    // The legacy name is kept beside the current one.
    EXPECT_EQ("tarvo-antivirus",
              key->getProperty(kCoreNamespace, "product_name").get<std::string>());
}

// Hex data is decoded to the line form before parsing, so the parsed fields match the line fixture
// while rawData keeps the undecoded hex text.
TEST(AdditionalKeyReaderTest, HexadecimalFormReadsLikeLineForm) {
    std::shared_ptr<Key> fromLines = read(readKeyData("additional_key.txt"));
    const std::string hex = readKeyData("additional_key.hex");
    std::shared_ptr<Key> fromHex = read(hex, "key.hex");
    EXPECT_EQ(hex, fromHex->rawData);
    EXPECT_EQ("key.hex", fromHex->origin);
    EXPECT_EQ(fromLines->productName, fromHex->productName);
    EXPECT_EQ(fromLines->keyId(), fromHex->keyId());
    EXPECT_EQ(fromLines->serverUrl, fromHex->serverUrl);
    EXPECT_EQ(fromLines->updateDate, fromHex->updateDate);
    EXPECT_EQ(fromLines->properties().size(), fromHex->properties().size());
}

// A failure while decoding and decoded bytes that hold no line form both surface as the same
// invalid-key message.
TEST(AdditionalKeyReaderTest, BrokenHexadecimalFormIsInvalid) {
    const std::string hex = readKeyData("additional_key.hex");
    const std::string cases[] = {
        hex + "0",                                  // odd digit count
        hex.substr(0, 60) + "xy" + hex.substr(62),  // not hex
        std::string(50, 'a'),                       // decodes, but to no line form
    };
    for (const std::string& data : cases) {
        EXPECT_EQ(kInvalid, messageOf([&] { read(data); }));
    }
}

// A key number with dots splits at its last dot. One without dots splits into its first eight and
// last four characters and sets noVersionSeparator, and keyId then joins the two parts back
// without a dot.
TEST(AdditionalKeyReaderTest, KeyNumberSplitsLikeOtherFormats) {
    std::shared_ptr<Key> dotted = read(lineKey("product='p'\nkey_number='AB.CD.0001'\n"));
    EXPECT_EQ("AB.CD", dotted->keyNumber);
    EXPECT_EQ("0001", dotted->keyVersion);
    std::shared_ptr<Key> bare = read(lineKey("product='p'\nkey_number='ABCD12345678'\n"));
    EXPECT_EQ("ABCD1234", bare->keyNumber);
    EXPECT_EQ("5678", bare->keyVersion);
    EXPECT_TRUE(bare->noVersionSeparator);
    EXPECT_EQ("ABCD12345678", bare->keyId());
}

// With no server property the URL falls back to kDefaultKeyServerUrl, and with no update date the
// date is positive infinity. managedBy reads tarvo-win even though no property sets it.
TEST(AdditionalKeyReaderTest, DefaultsWhenOptionalPropertiesAreAbsent) {
    std::shared_ptr<Key> key = read(minimalKey());
    EXPECT_EQ(kDefaultKeyServerUrl, key->serverUrl);
    EXPECT_TRUE(key->updateDate.is_pos_infinity());
    EXPECT_EQ("", key->updateTicket);
    EXPECT_EQ("tarvo-win", key->managedBy);
    EXPECT_EQ("", key->origin);
}

// license-server-url wins over keyserver_host when both are present; a host given alone goes
// through serverUrlFromHost and gains port 443.
TEST(AdditionalKeyReaderTest, ServerUrlPrefersLicenseServerUrl) {
    std::shared_ptr<Key> both = read(minimalKey(
        "keyserver_host='other.example'\nlicense-server-url='https://keys.example.org/'\n"));
    EXPECT_EQ("https://keys.example.org/", both->serverUrl);
    std::shared_ptr<Key> hostOnly = read(minimalKey("keyserver_host='keys.example.org'\n"));
    EXPECT_EQ("https://keys.example.org:443/", hostOnly->serverUrl);
}

// The date is an unquoted yyyymmdd integer. A value of 0 means negative infinity and a month of 00
// means positive infinity, while an impossible day such as 30 February throws the date library's
// own message.
TEST(AdditionalKeyReaderTest, LicenseUpdateDateSpecialValues) {
    EXPECT_TRUE(read(minimalKey("license_update_date=0\n"))->updateDate.is_neg_infinity());
    EXPECT_TRUE(read(minimalKey("license_update_date=20350001\n"))->updateDate.is_pos_infinity());
    EXPECT_EQ("Day of month is not valid for year",
              messageOf([] { read(minimalKey("license_update_date=20240230\n")); }));
}

// Each case fails at a different stage. A missing product or a malformed line is reported as
// invalid data, while a missing key number, a value of the wrong kind or a duplicate name passes
// on the message of the cast or lookup that failed.
TEST(AdditionalKeyReaderTest, ReadFailures) {
    struct FailureCase {
        const char* label;
        std::string data;
        std::string message;
    };
    const FailureCase cases[] = {
        {"no product", lineKey("key_number='1234.0001'\n"), kInvalid},
        {"no key number", lineKey("product='p'\n"),
         "Property not found: ns=\"qvkey:core\", name=\"key_number\""},
        {"unquoted key number", lineKey("product='p'\nkey_number=1234.0001\n"),
         "bad lexical cast: source type value could not be interpreted as target"},
        {"unclosed quote", minimalKey("seats='5\n"), "Bad string value \"'5\""},
        {"product of the wrong kind", lineKey("product=5\nkey_number='1234.0001'\n"),
         "KeyProperty::get<>(): Bad cast from Integer to string for property \"product\""},
        {"two products", minimalKey("product='q'\n"),
         "Multiple properties with the same name: ns=\"qvkey:core\", name=\"product\""},
        {"line without =", minimalKey("seats\n"), kInvalid},
        {"missing end delimiter", readKeyData("additional_key_no_end.txt"), kInvalid},
    };
    for (const FailureCase& c : cases) {
        EXPECT_EQ(c.message, messageOf([&] { read(c.data); })) << c.label;
    }
}

// Checks the exception types behind those messages. The key number 123 has no dot and is too short
// to split, and a quoted date is a string where the reader expects an integer.
TEST(AdditionalKeyReaderTest, FailureTypes) {
    EXPECT_THROW(read(lineKey("key_number='1'\n")), ExKeyNotValid);
    EXPECT_THROW(read(minimalKey("seats='5\n")), AdditionalKeyReader::ExBadProperty);
    EXPECT_THROW(read(lineKey("product='p'\nkey_number='123'\n")), std::out_of_range);
    EXPECT_THROW(read(minimalKey("license_update_date='20240101'\n")), boost::bad_get);
}

// A line starting with # is dropped before its value is classified, so its malformed value raises
// nothing and neither the plain nor the hashed name is stored.
TEST(AdditionalKeyReaderTest, CommentLinesAreIgnored) {
    std::shared_ptr<Key> key = read(minimalKey("#seats=oops\n"));
    EXPECT_THROW(key->getProperty(kCoreNamespace, "seats"), Key::ExNoProperty);
    EXPECT_THROW(key->getProperty(kCoreNamespace, "#seats"), Key::ExNoProperty);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
