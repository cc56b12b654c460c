/*
 * Tests XMLKeyReader, which recognises a document by the presence of its namespace URI and parses
 * it into a Key with one property per property element. It then fills fields such as productName,
 * keyNumber, serverUrl and updateDate from the known properties. Helpers build minimal documents
 * in the expected layout (an outer root, key, properties, then property with name and value) and
 * read them with a fresh reader. classifyValue is checked on its own, since it decides each
 * value's kind from its spelling. The remaining tests pin which exception family each kind of
 * broken input raises, ending in a randomized damage test that checks every failure belongs to
 * those families.
 */
#include "key/xml_key_reader.h"

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>
#include <boost/variant/get.hpp>

#include "key/exceptions.h"
#include "key/key_server.h"
#include "key/xml_key.h"
#include "key_test_files.h"
#include "xml/parser_error.h"

namespace kelmar {
namespace key {
namespace {

// A property key document with the given <property> elements.
std::string document(const std::string& properties) {
    // The layout is an outer root wrapping key, then properties; elements are matched by local
    // name, so the namespace attribute mainly serves canRead.
    return std::string("<k><key xmlns=\"") + XMLKeyReader::kNamespaceUri + "\"><properties>" +
           properties + "</properties></key></k>";
}

std::string property(const std::string& name, const std::string& value) {
    // Name and value are spliced in without escaping, so callers can inject markup such as
    // comments or child elements into either one.
    return "<property><name>" + name + "</name><value>" + value + "</value></property>";
}

// A valid key-number record, prepended in most documents because a read without key-number throws
// ExNoProperty.
const std::string kKeyNumber = property("key-number", "ABCD.0001");

std::shared_ptr<Key> read(const std::string& data, const std::string& origin = "") {
    // Each call uses a new reader; origin is passed through unchanged into Key::origin.
    return XMLKeyReader().read(data, origin);
}

// The what() of whatever `data` makes the reader throw.
std::string readError(const std::string& data) {
    try {
        // Only std::exception descendants are caught, and "(read)" marks a successful read, so a
        // comparison that expected an error fails with a readable value.
        read(data);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(read)";
}

TEST(XMLKeyReaderTest, RecognisesTheNamespaceUriAnywhere) {
    const XMLKeyReader reader;
    EXPECT_TRUE(reader.canRead(testing::readKeyData("property_key_full.xml")));
    // Detection is a plain substring search on the raw text: surrounding junk does not matter, but
    // a URI missing its last character is refused.
    EXPECT_TRUE(reader.canRead("junk http://tarvo.example/xsd/product-key-1.x.xsd junk"));
    EXPECT_FALSE(reader.canRead(""));
    EXPECT_FALSE(reader.canRead("<key format=\"brightloom-2\"/>"));
    EXPECT_FALSE(reader.canRead("http://tarvo.example/xsd/product-key-1.x.xs"));
}

// Value spelling decides the kind: "kind:value" as stored.
TEST(XMLKeyReaderTest, ValueSpellingGivesTheKind) {
    // kind is the variant index: 0 int32, 1 bool, 2 string. Text counts as numeric when strtol
    // consumes it to its full length, and it is then converted whole by lexical_cast. Exactly
    // "true" or "false" gives bool, and a matching pair of quotes is stripped once. The embedded
    // NUL case shows that the end check uses the full length, not the C string.
    const struct {
        std::string text;
        int kind;
        std::string asString;  // for strings
        std::int32_t asInteger;
        bool asBool;
    } cases[] = {
        {"42", 0, "", 42, false},
        {"-7", 0, "", -7, false},
        {"unlimited", 2, "unlimited", 0, false},  // a word here, not the limit
        {"'42'", 2, "42", 0, false},
        {"\"42\"", 2, "42", 0, false},
        {"\"\"", 2, "", 0, false},
        {"''", 2, "", 0, false},
        {"\"a\\\"b\"", 2, "a\\\"b", 0, false},  // no unescaping
        {"\"it's\"", 2, "it's", 0, false},
        {"42abc", 2, "42abc", 0, false},
        {"42 ", 2, "42 ", 0, false},  // strtol stops at the blank
        {"ABCD.0001", 2, "ABCD.0001", 0, false},
        {"true", 1, "", 0, true},
        {"false", 1, "", 0, false},
        {"True", 2, "True", 0, false},
        {"FALSE", 2, "FALSE", 0, false},
        {std::string("4\0"
                     "2",
                     3),
         2,
         std::string("4\0"
                     "2",
                     3),
         0, false},
    };
    for (const auto& c : cases) {
        const PropertyValue value = XMLKeyReader::classifyValue(c.text);
        // ASSERT stops the test on a wrong kind, before boost::get would throw on the mismatched
        // alternative.
        ASSERT_EQ(c.kind, value.which()) << c.text;
        if (c.kind == 0) {
            EXPECT_EQ(c.asInteger, boost::get<std::int32_t>(value)) << c.text;
        } else if (c.kind == 1) {
            EXPECT_EQ(c.asBool, boost::get<bool>(value)) << c.text;
        } else {
            EXPECT_EQ(c.asString, boost::get<std::string>(value)) << c.text;
        }
    }
}

TEST(XMLKeyReaderTest, UnbalancedQuotesAreBadProperties) {
    // A lone quote, or quotes that do not match at both ends, throws ExBadProperty carrying the
    // raw text.
    for (const std::string text : {"\"", "'", "\"abc", "'abc\"", "\"abc'", "'abc"}) {
        try {
            XMLKeyReader::classifyValue(text);
            ADD_FAILURE() << text;
        } catch (const XMLKeyReader::ExBadProperty& error) {
            EXPECT_EQ("Bad string value \"" + text + "\"", error.what());
        }
    }
}

// strtol accepts these as numbers, the whole-text conversion does not.
TEST(XMLKeyReaderTest, NumericLookingTextThatIsNoInt32FailsTheConversion) {
    for (const std::string text : {"", " 42", "\t42", "2147483648", "-99999999999"}) {
        EXPECT_THROW(XMLKeyReader::classifyValue(text), boost::bad_lexical_cast) << text;
    }
}

TEST(XMLKeyReaderTest, ReadsEveryFieldOfAFullKey) {
    const std::string data = testing::readKeyData("property_key_full.xml");
    // The origin string is stored verbatim, and rawData keeps the whole input document.
    const std::shared_ptr<Key> key = read(data, "keyAb12Cd34");
    EXPECT_EQ("tarvo-win", key->productName);
    EXPECT_EQ("TVW.00012345", key->keyNumber);
    EXPECT_EQ("0007", key->keyVersion);
    EXPECT_FALSE(key->noVersionSeparator);
    EXPECT_EQ("TVW.00012345.0007", key->keyId());
    EXPECT_EQ("s3cret ticket", key->updateTicket);
    EXPECT_EQ("https://keys.example.net:8443/", key->serverUrl);
    EXPECT_EQ(Date(2024, 3, 5), key->updateDate);
    EXPECT_EQ("tarvo-win", key->managedBy);
    EXPECT_EQ("keyAb12Cd34", key->origin);
    EXPECT_EQ(data, key->rawData);
    EXPECT_FALSE(key->multiple);  // not a field of this format
    EXPECT_TRUE(key->instanceId.empty());
    // The reader returns an XMLKey behind the Key pointer.
    EXPECT_NE(nullptr, dynamic_cast<const XMLKey*>(key.get()));
}

TEST(XMLKeyReaderTest, PropertiesOfAFullKeyInDocumentOrder) {
    const std::shared_ptr<Key> key = read(testing::readKeyData("property_key_full.xml"));
    std::vector<std::string> names;
    for (const KeyProperty& property : key->properties()) {
        EXPECT_EQ(kCoreNamespace, property.ns());
        EXPECT_EQ("", property.comment());
        names.push_back(property.name());
    }
    // Legacy names add their extra record right after their own, so lim_date is followed by
    // expiration-date and product_version by version, as with setProperty.
    const std::vector<std::string> expected = {
        "key-number",          "product",  "update_password", "license-server-url",
        "license_update_date", "lim_date", "expiration-date", "lim_domains",
        "lim_users",           "multiple", "product_version", "version",
    };
    EXPECT_EQ(expected, names);
    EXPECT_EQ(Date(2024, 1, 31), key->getProperty(kCoreNamespace, "expiration-date").get<Date>());
    EXPECT_EQ("unlimited", key->getProperty(kCoreNamespace, "lim_domains").get<std::string>());
    EXPECT_EQ(25, key->getProperty(kCoreNamespace, "lim_users").get<std::int32_t>());
    EXPECT_TRUE(key->getProperty(kCoreNamespace, "multiple").get<bool>());
    EXPECT_EQ("18.0", key->getProperty(kCoreNamespace, "version").get<std::string>());
}

TEST(XMLKeyReaderTest, MinimalKeyGetsTheDefaults) {
    const std::shared_ptr<Key> key = read(testing::readKeyData("property_key_minimal.xml"));
    EXPECT_EQ("tarvo-win", key->productName);
    EXPECT_EQ("tarvo-win", key->getProperty(kCoreNamespace, "product").get<std::string>());
    EXPECT_EQ(2u, key->properties().size());
    EXPECT_EQ(kDefaultKeyServerUrl, key->serverUrl);
    // Without license_update_date, updateDate is positive infinity, unlike the not-a-date of a new
    // Key.
    EXPECT_TRUE(key->updateDate.is_pos_infinity());
    EXPECT_EQ("", key->updateTicket);
    EXPECT_EQ("tarvo-win", key->managedBy);
    EXPECT_EQ("", key->origin);
    EXPECT_EQ("ABCD1234", key->keyNumber);
    EXPECT_EQ("5678", key->keyVersion);
    // The minimal key number has no dot, so its last four characters became the version.
    EXPECT_TRUE(key->noVersionSeparator);
    EXPECT_EQ("ABCD12345678", key->keyId());
}

TEST(XMLKeyReaderTest, KeyNumberSplitting) {
    const struct {
        const char* value;
        const char* number;
        const char* version;
        bool noSeparator;
    } cases[] = {
        {"ABCD.0001", "ABCD", "0001", false},
        {"ABCD.EF.0001", "ABCD.EF", "0001", false},
        {"ABCD12345678", "ABCD1234", "5678", true},
        {"'12345678'", "1234", "5678", true},  // quoted: a string, not a number
    };
    for (const auto& c : cases) {
        const std::shared_ptr<Key> key = read(document(property("key-number", c.value)));
        EXPECT_EQ(c.number, key->keyNumber) << c.value;
        EXPECT_EQ(c.version, key->keyVersion) << c.value;
        EXPECT_EQ(c.noSeparator, key->noVersionSeparator) << c.value;
    }
    // "ABC" is too short, and '' yields an empty string; both reach setKeyNumber's out_of_range.
    EXPECT_THROW(read(document(property("key-number", "ABC"))), std::out_of_range);
    EXPECT_THROW(read(document(property("key-number", "''"))), std::out_of_range);
}

TEST(XMLKeyReaderTest, BrokenLayoutsAreInvalidKeys) {
    const std::string ns = XMLKeyReader::kNamespaceUri;
    const struct {
        const char* label;
        std::string data;
        const char* message;
    } cases[] = {
        {"key as root", testing::readKeyData("property_key_no_wrapper.xml"),
         "not an Tarvo XML key, key Element not found"},
        {"no key", "<k><other/></k>", "not an Tarvo XML key, key Element not found"},
        {"two keys", "<k><key/><key/></k>", "not an Tarvo XML key, key Element not found"},
        {"no properties", "<k><key xmlns=\"" + ns + "\"/></k>",
         "not an Tarvo XML key, properties Element not found"},
        {"two properties", "<k><key><properties/><properties/></key></k>",
         "not an Tarvo XML key, properties Element not found"},
        {"no name", document("<property><value>1</value></property>"),
         "not an Tarvo XML key, name Element not found"},
        {"two names", document("<property><name>a</name><name>b</name><value>1</value></property>"),
         "not an Tarvo XML key, name Element not found"},
        {"no value", document("<property><name>a</name></property>"),
         "not an Tarvo XML key, value Element not found"},
        {"two values",
         document("<property><name>a</name><value>1</value><value>2</value></property>"),
         "not an Tarvo XML key, value Element not found"},
        {"name with two children", document(property("a<!--c-->b", "1")),
         "not an Tarvo XML key, name Text not found"},
        {"name with two children, no value", document("<property><name>a<b/>c</name></property>"),
         "not an Tarvo XML key, value Element not found"},
        {"value with two children", document(property("a", "1<b/>")),
         "not an Tarvo XML key, value Text not found"},
    };
    // Each of key, properties, name and value must occur exactly once under its parent, so zero or
    // two of them give the same "not found" message. A name or value must also have a single text
    // child. The "name with two children, no value" case shows the value element is checked before
    // the name's text.
    for (const auto& c : cases) {
        try {
            read(c.data);
            ADD_FAILURE() << c.label;
        } catch (const ExKeyNotValid& error) {
            EXPECT_STREQ(c.message, error.what()) << c.label;
        }
    }
}

TEST(XMLKeyReaderTest, ElementNamesAreMatchedInAnyNamespace) {
    const std::string data =
        "<x:k xmlns:x=\"urn:x\"><x:key><y:properties xmlns:y=\"urn:y\">"
        "<y:p><y:name>key-number</y:name><z:value xmlns:z=\"urn:z\">ABCD.0001</z:value></y:p>"
        "</y:properties></x:key></x:k>";
    // Only local names are compared: prefixes and namespaces are ignored, and the property
    // element's own name ("p") is not checked at all.
    EXPECT_EQ("ABCD", read(data)->keyNumber);
}

TEST(XMLKeyReaderTest, TextRuleForNameAndValue) {
    // A lone comment child reads as empty text; the empty value is "numeric"
    // for strtol and so fails the whole-text conversion.
    EXPECT_THROW(read(document(kKeyNumber + property("a", "<!--c-->"))), boost::bad_lexical_cast);
    EXPECT_THROW(read(document(kKeyNumber + property("a", ""))), boost::bad_lexical_cast);
    // An empty name is a name like any other.
    const std::shared_ptr<Key> key = read(document(kKeyNumber + property("<!--c-->", "'v'")));
    // A name made only of a comment reads as the empty name and is stored under "".
    EXPECT_EQ("v", key->getProperty(kCoreNamespace, "").get<std::string>());
    // Text is taken as it is, blanks included.
    const std::shared_ptr<Key> spaced = read(document(kKeyNumber + property("s", "' a '")));
    EXPECT_EQ(" a ", spaced->getProperty(kCoreNamespace, "s").get<std::string>());
}

TEST(XMLKeyReaderTest, TextAndCommentsBetweenPropertiesAreIgnored) {
    const std::shared_ptr<Key> key =
        read(document("text<!-- c -->" + kKeyNumber + "more" + property("b", "1")));
    // Text and comments between properties are skipped, and the count includes a product record
    // the reader adds when none is given.
    EXPECT_EQ(3u, key->properties().size());  // key-number, b, product
}

TEST(XMLKeyReaderTest, ValueWithOpeningQuoteOnlyIsLeftOut) {
    // The reader catches classifyValue's ExBadProperty and leaves that one property out while
    // reading the rest; other errors end the read.
    const std::shared_ptr<Key> key = read(testing::readKeyData("property_key_bad_quote.xml"));
    EXPECT_THROW(key->getProperty(kCoreNamespace, "broken"), Key::ExNoProperty);
    EXPECT_EQ(10, key->getProperty(kCoreNamespace, "lim_users").get<std::int32_t>());
    EXPECT_EQ("ABCD", key->keyNumber);
}

TEST(XMLKeyReaderTest, BlankBeforeNumberFailsTheRead) {
    // Unlike a bad quote, a blank before a number propagates bad_lexical_cast and fails the whole
    // read.
    EXPECT_THROW(read(document(kKeyNumber + property("lim_users", " 42"))),
                 boost::bad_lexical_cast);
}

TEST(XMLKeyReaderTest, MissingKeyNumberIsExNoProperty) {
    // key-number is mandatory, and its absence is reported through the same lookup error that
    // getProperty throws.
    EXPECT_EQ("Property not found: ns=\"qvkey:core\", name=\"key-number\"",
              readError(document(property("product", "'tarvo-win'"))));
}

TEST(XMLKeyReaderTest, KnownPropertiesOfTheWrongKindAreBadCasts) {
    const struct {
        std::string properties;
        const char* message;
    } cases[] = {
        {kKeyNumber + property("product", "5"),
         "KeyProperty::get<>(): Bad cast from Integer to string for property \"product\""},
        {property("key-number", "12345678"),
         "KeyProperty::get<>(): Bad cast from Integer to string for property \"key-number\""},
        {kKeyNumber + property("update_password", "true"),
         "KeyProperty::get<>(): Bad cast from bool to string for property \"update_password\""},
        {kKeyNumber + property("license-server-url", "443"),
         "KeyProperty::get<>(): Bad cast from Integer to string for property "
         "\"license-server-url\""},
    };
    // Known properties are fetched as strings, so a number or bool spelling raises
    // KeyProperty::BadCast naming both kinds and the property.
    for (const auto& c : cases) {
        EXPECT_EQ(c.message, readError(document(c.properties)));
    }
}

TEST(XMLKeyReaderTest, DuplicateKnownPropertyIsExMultiplePropertes) {
    // product_name adds its own product record, so together with an explicit product there are
    // two, and the lookup refuses them.
    EXPECT_EQ("Multiple properties with the same name: ns=\"qvkey:core\", name=\"product\"",
              readError(document(kKeyNumber + property("product", "'a'") +
                                 property("product_name", "'b'"))));
}

TEST(XMLKeyReaderTest, LegacyDatePropertiesMustBeIntegers) {
    // Date properties must be unquoted integers: a quoted one fails the variant get, and an
    // impossible day fails the calendar. The last two cases check that some integers read as
    // positive infinity and 0 as negative infinity.
    EXPECT_EQ("boost::bad_get: failed value get using boost::get",
              readError(document(kKeyNumber + property("license_update_date", "'20240101'"))));
    EXPECT_EQ("Day of month is not valid for year",
              readError(document(kKeyNumber + property("lim_date", "20240230"))));
    const std::shared_ptr<Key> never =
        read(document(kKeyNumber + property("license_update_date", "20991231")));
    EXPECT_TRUE(never->updateDate.is_pos_infinity());
    const std::shared_ptr<Key> instant =
        read(document(kKeyNumber + property("license_update_date", "0")));
    EXPECT_TRUE(instant->updateDate.is_neg_infinity());
}

TEST(XMLKeyReaderTest, MalformedXmlIsAParserError) {
    // Cutting the document to its first 60 characters leaves unclosed markup; the parser's message
    // starts with the "memory" source and line.
    const std::string data = document(kKeyNumber).substr(0, 60);
    try {
        read(data);
        FAIL();
    } catch (const kelmar::xml::ParserError& error) {
        EXPECT_EQ(0u, std::string(error.what()).find("Parser error in memory:1: "));
    }
    EXPECT_THROW(read(""), kelmar::xml::ParserError);
}

TEST(XMLKeyReaderTest, CdataValueIsALogicError) {
    // A CDATA child is a node type the XML wrapper does not handle, so it surfaces as that
    // wrapper's error rather than as ExKeyNotValid.
    EXPECT_EQ("Node::init(): unknown type 4",
              readError(document(kKeyNumber + property("a", "<![CDATA[x]]>"))));
}

// The outcome of reading `data`: "read", or the family of the exception.
// Every family is one the reader documents.
std::string outcomeOf(const std::string& data) {
    // Handlers are tried in order, so the specific families must precede std::logic_error, from
    // which out_of_range derives, and std::exception catches only what none of them claim.
    try {
        read(data, "damaged");
        return "read";
    } catch (const ExKeyNotValid&) {
        return "invalid key";  // ParserError included
    } catch (const Key::ExNoProperty&) {
        return "no property";
    } catch (const Key::ExMultiplePropertes&) {
        return "multiple properties";
    } catch (const KeyProperty::BadCast&) {
        return "bad cast";
    } catch (const boost::bad_lexical_cast&) {
        return "bad number";
    } catch (const boost::bad_get&) {
        return "bad get";
    } catch (const std::logic_error&) {
        return "logic error";  // out-of-range dates and key numbers, unknown node types
    } catch (const std::exception& error) {
        return std::string("unexpected: ") + error.what();
    }
}

// Key documents are outside input: damaged copies of a good key must end in
// one of the documented exceptions, never in a crash, a hang or a stray
// exception type (run under the sanitizers too).
TEST(XMLKeyReaderTest, DamagedDocumentsOnlyEverThrowDocumentedErrors) {
    const std::string original = testing::readKeyData("property_key_full.xml");
    // A fixed seed makes every run apply the same damage, so any failure reproduces.
    std::mt19937 random(20240131);
    int reads = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string data = original;
        // Between one and eight edits per round, each at a random position inside the current
        // text.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < edits; ++i) {
            const std::size_t at = random() % data.size();
            // Three kinds of damage: overwrite one byte with any value, erase up to 16 characters
            // (clipped at the end), or insert a copy of up to 31 characters taken from elsewhere
            // in the document.
            switch (random() % 3) {
                case 0:
                    data[at] = static_cast<char>(random() % 256);
                    break;
                case 1:
                    data.erase(at, 1 + random() % 16);
                    break;
                default:
                    data.insert(at, data.substr(random() % data.size(), random() % 32));
                    break;
            }
        }
        const std::string outcome = outcomeOf(data);
        EXPECT_EQ(std::string::npos, outcome.find("unexpected")) << outcome;
        // The bool adds 1 for each round whose damaged copy still read successfully.
        reads += outcome == "read";
    }
    // Some damage (inside a value, say) still leaves a readable key.
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
