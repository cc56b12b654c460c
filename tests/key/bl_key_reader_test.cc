/*
 * Tests the reader of the typed XML key format. blKey builds documents from the fixed required
 * properties, a body and a description. read parses them with BLKeyReader and downcasts the result
 * to BLKey. Each test then checks fields, typed property values, comments, description lists or
 * the exact text of the thrown error. messageOf turns a thrown error into its message, so failures
 * compare as strings. A property the reader cannot interpret is dropped on its own, while faults
 * in the document's structure, such as a missing description keytype or a duplicate required
 * property, fail the whole read.
 */
#include "key/bl_key_reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/lexical_cast.hpp>

#include "key/exceptions.h"
#include "key/key_server.h"
#include "key_test_files.h"
#include "xml/parser_error.h"

namespace kelmar {
namespace key {
namespace {

using testing::messageOf;
using testing::readKeyData;

// The three properties every accepted document here needs: ReadFailures shows that a read without
// product or key-version fails with a property-not-found error. They add three entries to the
// key's properties, so a document of these plus one more property holds four.
const char* kRequired =
    "<product type=\"string\">tarvo-win</product>"
    "<key-number type=\"string\">KEY</key-number>"
    "<key-version type=\"string\">0001</key-version>";
// The smallest description that reads: without exactly one description/keytype a read fails with
// "No description/keytype node".
const char* kDescription = "<description><keytype>Test</keytype></description>";

// A brightloom-2 document: the required properties, `body`, a description.
std::string blKey(const std::string& body, const std::string& description = kDescription) {
    // The properties are un-namespaced elements and the format word is the root's un-namespaced
    // format attribute, so every property is found under kCoreNamespace.
    return std::string("<license format=\"brightloom-2\">") + kRequired + body + description +
           "</license>";
}

// A fresh reader each call; the downcast gives null if the reader returned another kind of Key,
// which ReadsFixtureFields guards with ASSERT_TRUE. Any error from the reader reaches the caller.
std::shared_ptr<BLKey> read(const std::string& data, const std::string& origin = "") {
    return std::dynamic_pointer_cast<BLKey>(BLKeyReader().read(data, origin));
}

// Is the property `name` in "qvkey:core" left out of the key read from `data`?
bool leftOut(const std::string& data, const std::string& name) {
    const std::shared_ptr<BLKey> key = read(data);
    // find gives the matches, empty when the reader dropped the property; the rest of the key must
    // still read, since an exception from read reaches the test instead of counting as left out.
    return key->properties().find(kCoreNamespace, name).empty();
}

// origin comes from the caller and rawData is the input byte for byte; an un-namespaced format
// attribute leaves documentNamespace empty.
TEST(BLKeyReaderTest, ReadsFixtureFields) {
    const std::string data = readKeyData("bl_key_v2.xml");
    std::shared_ptr<BLKey> key = read(data, "key0001");
    ASSERT_TRUE(key);
    EXPECT_EQ("tarvo-win", key->productName);
    EXPECT_EQ("KEY.1234", key->keyNumber);
    EXPECT_EQ("0007", key->keyVersion);
    EXPECT_FALSE(key->noVersionSeparator);
    EXPECT_EQ("https://keys.example.org:5224/", key->serverUrl);
    EXPECT_EQ(Date(2024, 1, 31), key->updateDate);
    EXPECT_EQ("s3cret", key->updateTicket);
    EXPECT_EQ("tarvo-billing", key->managedBy);
    EXPECT_TRUE(key->multiple);
    EXPECT_EQ("key0001", key->origin);
    EXPECT_EQ(data, key->rawData);
    EXPECT_EQ("", key->documentNamespace);
}

// propertyDescriptions pair each described name with its integer value attribute and versions pair
// product with version text, both in document order.
TEST(BLKeyReaderTest, ReadsFixtureDescription) {
    std::shared_ptr<BLKey> key = read(readKeyData("bl_key_v2.xml"));
    EXPECT_EQ("Web Host Edition", key->keyType);
    EXPECT_EQ((std::vector<std::string>{"Mail server", "DNS"}), key->features);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"domains", 30}, {"mailboxes", -1}}),
              key->propertyDescriptions);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"tarvo-win", "12.0"},
                                                                {"tarvo-lin", "11.5"}}),
              key->versions);
}

TEST(BLKeyReaderTest, ReadsFixtureTypedValues) {
    std::shared_ptr<BLKey> key = read(readKeyData("bl_key_v2.xml"));
    auto get = [&](const char* name) -> const KeyProperty& {
        return key->getProperty(kCoreNamespace, name);
    };
    // 2147483647 is the int32 maximum, the value the word unlimited also reads as in TypedValues.
    EXPECT_EQ(2147483647, get("domains").get<std::int32_t>());
    EXPECT_EQ(25, get("mailboxes").get<std::int32_t>());  // trimmed before conversion
    // The infinities are what the words never and instant read as in TypedValues.
    EXPECT_TRUE(get("expiration").get<Date>().is_pos_infinity());
    EXPECT_TRUE(get("activation").get<Date>().is_neg_infinity());
    EXPECT_EQ("hello world", get("signature").get<std::string>());
    // A property in another namespace is filed under that namespace's URI, so the same name is
    // absent from the core namespace on the next line.
    EXPECT_EQ("acme", key->getProperty("urn:tarvo:ext", "reseller").get<std::string>());
    EXPECT_THROW(get("reseller"), Key::ExNoProperty);
    // get throws Key::ExNoProperty for any namespace and name pair the key does not hold.
    EXPECT_THROW(get("note"), Key::ExNoProperty);
    EXPECT_THROW(get("description"), Key::ExNoProperty);
    // Properties of this format are added as written: no legacy aliases.
    EXPECT_EQ(14u, key->properties().size());
}

// A comment node directly before a property element becomes its comment. With two comments in a
// row the nearer one wins. A comment outside the root attaches to nothing, and a property with no
// comment right before it gets an empty comment.
TEST(BLKeyReaderTest, CommentBeforeAPropertyIsItsComment) {
    std::shared_ptr<BLKey> key = read(readKeyData("bl_key_v2.xml"));
    EXPECT_EQ("the panel edition", key->getProperty(kCoreNamespace, "product").comment());
    EXPECT_EQ("", key->getProperty(kCoreNamespace, "key-number").comment());

    // The root is named l: the reader goes by the format attribute, not by the root's name.
    std::shared_ptr<BLKey> first =
        read("<!-- outside --><l format=\"brightloom-2\">" + std::string(kRequired) +
             "<!-- a --><!-- b --><x type=\"string\">1</x><y type=\"string\">2</y>" + kDescription +
             "</l>");
    EXPECT_EQ("", first->getProperty(kCoreNamespace, "product").comment());
    EXPECT_EQ("b", first->getProperty(kCoreNamespace, "x").comment());
    EXPECT_EQ("", first->getProperty(kCoreNamespace, "y").comment());
}

// When the format word sits in a namespaced format attribute, that namespace becomes
// documentNamespace. Property elements and their type attributes must then be in it, and they are
// still filed under kCoreNamespace.
TEST(BLKeyReaderTest, NamespacedFormatAttributeNamesTheDocumentNamespace) {
    std::shared_ptr<BLKey> key = read(readKeyData("bl_key_v3_namespaced.xml"));
    EXPECT_EQ("urn:brightloom:key", key->documentNamespace);
    EXPECT_EQ("tarvo-lin", key->productName);
    EXPECT_EQ("B3KEY", key->keyNumber);
    EXPECT_EQ(5, key->getProperty(kCoreNamespace, "limit").get<std::int32_t>());
    EXPECT_EQ("Namespaced", key->keyType);
    // Its type attribute is outside the document namespace: a bad attribute.
    EXPECT_TRUE(key->properties().find(kCoreNamespace, "plain").empty());
    // Nor is it filed under the empty namespace: the property is dropped altogether.
    EXPECT_TRUE(key->properties().find("", "plain").empty());
}

// The root's format attribute must hold one of two exact words, in either quote style. A change of
// case, a trailing space, another number or another attribute name fails with the reader's
// rejection text. A successful read gives "(no exception)".
TEST(BLKeyReaderTest, FormatWords) {
    const std::string accepted = "(no exception)";
    const std::string rejected = "not an BrightLoom v2 key";
    const std::pair<std::string, std::string> cases[] = {
        {"format=\"brightloom-2\"", accepted},
        {"format=\"brightloom-3\"", accepted},
        {"format='brightloom-3'", accepted},
        {"format=\"brightloom-4\"", rejected},
        {"format=\"Brightloom-2\"", rejected},
        {"format=\"brightloom-2 \"", rejected},
        {"kind=\"brightloom-2\"", rejected},
        {"format=\"brightloom-2\" xmlns:a=\"urn:a\" a:format=\"x\"", accepted},
        // The namespaced attribute is the known one, so the document namespace
        // is urn:a and the un-namespaced properties are not the key's own.
        {"format=\"x\" xmlns:a=\"urn:a\" a:format=\"brightloom-2\"",
         "Property not found: ns=\"qvkey:core\", name=\"product\""},
    };
    // Each case wraps its attribute text in the same minimal valid document, so only the attribute
    // decides the outcome.
    for (const auto& c : cases) {
        const std::string data =
            "<license " + c.first + ">" + kRequired + kDescription + "</license>";
        const std::string message = messageOf([&] { read(data); });
        EXPECT_EQ(c.second, message) << c.first;
    }
}

// Both namespaced format attributes hold known words; the later one (b) sets documentNamespace, so
// the b: elements are the ones read as properties.
TEST(BLKeyReaderTest, LastKnownFormatAttributeWins) {
    std::shared_ptr<BLKey> key = read(
        "<l xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" a:format=\"brightloom-2\" "
        "b:format=\"brightloom-3\">"
        "<b:product b:type=\"string\">p</b:product>"
        "<b:key-number b:type=\"string\">K</b:key-number>"
        "<b:key-version b:type=\"string\">1</b:key-version>"
        "<b:description><b:keytype>T</b:keytype></b:description></l>");
    EXPECT_EQ("urn:b", key->documentNamespace);
    EXPECT_EQ("p", key->productName);
}

// The expected PropertyValue fixes both the kind and the value the reader must produce for one
// property element.
struct TypedCase {
    const char* element;
    PropertyValue value;
};

// String text is trimmed and an empty element reads as "". On a string, encoding="base64" leaves
// the text undecoded, while a binary property decodes it. A binary element holding a comment reads
// as "" even with text before the comment, and hidden="false" is accepted.
TEST(BLKeyReaderTest, TypedValues) {
    const TypedCase cases[] = {
        {"<v type=\"integer\">unlimited</v>", std::int32_t{2147483647}},
        {"<v type=\"integer\">-12</v>", std::int32_t{-12}},
        {"<v type=\"string\">  padded  </v>", std::string("padded")},
        {"<v type=\"string\"/>", std::string("")},
        {"<v type=\"string\" hidden=\"false\">x</v>", std::string("x")},
        {"<v type=\"string\" encoding=\"base64\">aGk=</v>", std::string("aGk=")},
        {"<v type=\"binary\" encoding=\"base64\">aGk=</v>", std::string("hi")},
        {"<v type=\"binary\" encoding=\"base64\"/>", std::string("")},
        {"<v type=\"binary\" encoding=\"base64\"><!--c--></v>", std::string("")},
        {"<v type=\"binary\" encoding=\"base64\">aGk=<!--c--></v>", std::string("")},
        {"<v type=\"boolean\">true</v>", true},
        {"<v type=\"boolean\">false</v>", false},
        {"<v type=\"date\">2024-01-31</v>", Date(2024, 1, 31)},
        {"<v type=\"date\">never</v>", Date(boost::date_time::pos_infin)},
        {"<v type=\"date\">instant</v>", Date(boost::date_time::neg_infin)},
    };
    // blKey wraps each element in a full document; a case that cannot be read throws and ends the
    // test rather than failing one expectation.
    for (const TypedCase& c : cases) {
        std::shared_ptr<BLKey> key = read(blKey(c.element));
        EXPECT_EQ(c.value, key->getProperty(kCoreNamespace, "v").value()) << c.element;
    }
}

// Each document must still read, but without v. This happens for a boolean not spelled exactly
// true or false, binary without base64 encoding, an unknown or bad hidden attribute, an attribute
// in another namespace, content that is not a single text node, a bad date, an unknown type, or no
// type at all.
TEST(BLKeyReaderTest, UnreadablePropertiesAreLeftOut) {
    const char* cases[] = {
        "<v type=\"boolean\">yes</v>",
        "<v type=\"boolean\">True</v>",
        "<v type=\"binary\">aGk=</v>",
        "<v type=\"binary\" encoding=\"hex\">6869</v>",
        "<v type=\"string\" hidden=\"maybe\">x</v>",
        "<v type=\"string\" color=\"red\">x</v>",
        "<v xmlns:o=\"urn:o\" type=\"string\" o:hidden=\"true\">x</v>",
        "<v type=\"string\"><!-- only a comment --></v>",
        "<v type=\"string\"><i/></v>",
        "<v type=\"string\">a<!--c-->b</v>",
        "<v type=\"date\">31.01.2024</v>",
        "<v type=\"date\">2024-02-30</v>",
        "<v type=\"float\">1.5</v>",
        "<v>untyped</v>",
    };
    for (const char* element : cases) {
        EXPECT_TRUE(leftOut(blKey(element), "v")) << element;
    }
}

// The dropped boolean a does not stop b from being read; four is the three required properties
// plus b.
TEST(BLKeyReaderTest, OneBadPropertyDoesNotSpoilTheOthers) {
    std::shared_ptr<BLKey> key =
        read(blKey("<a type=\"boolean\">yes</a><b type=\"integer\">7</b>"));
    EXPECT_EQ(7, key->getProperty(kCoreNamespace, "b").get<std::int32_t>());
    EXPECT_EQ(4u, key->properties().size());
}

struct DateCase {
    const char* text;
    Date date;
};

// parseDate accepts only a four-digit year, then a two-digit month and day, with the year in
// 1400..9999 and the day valid for that month and leap year.
TEST(BLKeyReaderTest, DatesAreReadStrictlyAsYearMonthDay) {
    const DateCase good[] = {
        {"2024-01-31", Date(2024, 1, 31)},
        {"1400-01-01", Date(1400, 1, 1)},
        {"9999-12-31", Date(9999, 12, 31)},
        {"2024-02-29", Date(2024, 2, 29)},
    };
    for (const DateCase& c : good) {
        EXPECT_EQ(c.date, BLKeyReader::parseDate(c.text)) << c.text;
    }
    // Each bad text is refused with the text quoted in the message. This covers empty input, a
    // capitalised word, missing or extra digits, other separators, signs, surrounding space and a
    // time part.
    const char* bad[] = {"",
                         "Never",
                         "2024-01",
                         "2024-01-31x",
                         "24-01-31",
                         "02024-01-31",
                         "2024-001-31",
                         "2024-01-031",
                         "2024/01/31",
                         "2024-13-01",
                         "2024-00-10",
                         "2023-02-29",
                         "1399-12-31",
                         "0000-01-01",
                         "2024--1-5",
                         " 2024-01-31",
                         "2024-01-31 12:00",
                         "2024-1-5",
                         "2024-01-5",
                         "2024-1-05",
                         "+024-01-31",
                         "2024-+1-31"};
    for (const char* text : bad) {
        EXPECT_EQ("Bad date value \"" + std::string(text) + "\"",
                  messageOf([&] { BLKeyReader::parseDate(text); }))
            << text;
    }
}

struct FailureCase {
    const char* label;
    std::string data;
    std::string message;
};

TEST(BLKeyReaderTest, ReadFailures) {
    // Built by hand because blKey always adds the required properties.
    const std::string noProduct =
        "<l format=\"brightloom-2\"><key-number type=\"string\">K</key-number>"
        "<key-version type=\"string\">1</key-version>" +
        std::string(kDescription) + "</l>";
    // Each case must fail with exactly this text. The integer product case has no key-number or
    // description, yet the bad cast on product is what is reported. The two-products case holds a
    // second product after the required one.
    const FailureCase cases[] = {
        {"no product", noProduct, "Property not found: ns=\"qvkey:core\", name=\"product\""},
        {"no key version",
         "<l format=\"brightloom-2\"><product type=\"string\">p</product>"
         "<key-number type=\"string\">K</key-number>" +
             std::string(kDescription) + "</l>",
         "Property not found: ns=\"qvkey:core\", name=\"key-version\""},
        {"integer product", "<l format=\"brightloom-2\"><product type=\"integer\">5</product></l>",
         "KeyProperty::get<>(): Bad cast from Integer to string for property \"product\""},
        {"string multiple", blKey("<multiple type=\"string\">yes</multiple>"),
         "KeyProperty::get<>(): Bad cast from string to bool for property \"multiple\""},
        {"date update ticket", blKey("<update-ticket type=\"date\">never</update-ticket>"),
         "KeyProperty::get<>(): Bad cast from Date to string for property \"update-ticket\""},
        {"two products", blKey("<product type=\"string\">q</product>"),
         "Multiple properties with the same name: ns=\"qvkey:core\", name=\"product\""},
        {"bad integer", blKey("<v type=\"integer\">12abc</v>"),
         "bad lexical cast: source type value could not be interpreted as target"},
        {"no description", blKey("", ""), "No description/keytype node"},
        {"description without keytype", blKey("", "<description/>"), "No description/keytype node"},
        {"keytype outside description", blKey("<keytype>T</keytype>", ""),
         "No description/keytype node"},
        {"two keytypes", readKeyData("bl_key_two_keytypes.xml"), "No description/keytype node"},
        {"description in a foreign namespace",
         blKey("", "<d:description xmlns:d=\"urn:d\"><d:keytype>T</d:keytype></d:description>"),
         "No description/keytype node"},
        {"keytype with two children",
         blKey("", "<description><keytype>a<!--c-->b</keytype></description>"),
         "Bad description element keytype"},
        {"feature with two children",
         blKey("", "<description><keytype>T</keytype><feature><a/><b/></feature></description>"),
         "Bad description element feature"},
        {"described property without value",
         blKey("", "<description><keytype>T</keytype><property>x</property></description>"),
         "Bad property/value"},
        {"described property value not a number",
         blKey("",
               "<description><keytype>T</keytype><property value=\"ten\">x</property>"
               "</description>"),
         "Property value is not a number: ten"},
        {"versions product with two children",
         blKey("<versions><product>a<!--c-->b</product><from>1</from></versions>"),
         "Bad description element product"},
        {"not xml", "format=\"brightloom-2\"",
         "Parser error in memory:1: Start tag expected, '<' not found\n"},
    };
    for (const FailureCase& c : cases) {
        // The label names the failing case in the test output.
        EXPECT_EQ(c.message, messageOf([&] { read(c.data); })) << c.label;
    }
}

// A bad base64 character fails the whole read, unlike a binary property without base64 encoding,
// which is only dropped. Only the substring is checked because the text around it is not fixed
// here.
TEST(BLKeyReaderTest, BadBase64FailsTheRead) {
    const std::string message =
        messageOf([] { read(blKey("<v type=\"binary\" encoding=\"base64\">a*b=</v>")); });
    EXPECT_NE(std::string::npos, message.find("Contains non-base64 character with ASCII code 0x2a"))
        << message;
}

TEST(BLKeyReaderTest, FailureTypes) {
    // A rejected format word and a missing description are ExKeyNotValid, unparsable XML is an xml
    // ParserError, and a bad integer passes through as boost::bad_lexical_cast.
    EXPECT_THROW(read("<l format=\"x\"/>"), ExKeyNotValid);
    EXPECT_THROW(read("<l"), kelmar::xml::ParserError);
    EXPECT_THROW(read(blKey("<w type=\"integer\">1 2</w>")), boost::bad_lexical_cast);
    EXPECT_THROW(read(blKey("", "")), ExKeyNotValid);
    EXPECT_THROW(read(blKey("<v type=\"binary\" encoding=\"base64\">abc</v>")), ExKeyNotValid);
}

// An empty or comment-only element gives empty text, and text is trimmed. A described property
// with no text gets an empty name, and its value "+3" reads as 3. In versions the first product
// and from are taken and a later product is ignored, while an empty versions element still adds a
// pair of empty strings.
TEST(BLKeyReaderTest, DescriptionTextEdgeCases) {
    std::shared_ptr<BLKey> key =
        read(blKey("<versions><from>2</from><product/><product>ignored</product></versions>"
                   "<versions/>",
                   "<description><keytype><!--c--></keytype><feature/><feature>  f  </feature>"
                   "<property value=\"+3\"/></description>"));
    EXPECT_EQ("", key->keyType);
    EXPECT_EQ((std::vector<std::string>{"", "f"}), key->features);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"", 3}}), key->propertyDescriptions);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"", "2"}, {"", ""}}),
              key->versions);
}

// With no optional properties, the server URL is kDefaultKeyServerUrl and the update date is
// positive infinity; strings are empty and flags are false.
TEST(BLKeyReaderTest, OptionalFieldsDefault) {
    std::shared_ptr<BLKey> key = read(blKey(""));
    EXPECT_EQ(kDefaultKeyServerUrl, key->serverUrl);
    EXPECT_TRUE(key->updateDate.is_pos_infinity());
    EXPECT_EQ("", key->updateTicket);
    EXPECT_EQ("", key->managedBy);
    EXPECT_FALSE(key->multiple);
    EXPECT_FALSE(key->noVersionSeparator);
    EXPECT_EQ("", key->origin);
}

// canRead scans the raw bytes, without parsing, for the attribute written with double quotes and
// no spaces, even inside a comment. Single quotes are not recognised here, although read accepts
// them.
TEST(BLKeyReaderTest, RecognisesFormatWordsInTheRawBytes) {
    const std::pair<std::string, bool> cases[] = {
        {"format=\"brightloom-2\"", true},  {"<!-- format=\"brightloom-3\" -->", true},
        {"format='brightloom-2'", false},   {"format = \"brightloom-2\"", false},
        {"format=\"brightloom-1\"", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, BLKeyReader().canRead(c.first)) << c.first;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
