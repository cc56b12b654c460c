/*
 * Exercises Key's property store and key-number handling through its public calls only. Properties
 * are set with setProperty, which for certain legacy names converts the value or appends extra
 * records, or with addProperty, which stores the record exactly as given. They are then read back
 * through getProperty or through listProperties, which flattens every record into
 * "ns|name=kind:value" text so that whole lists compare in one expectation. Lookups must throw
 * ExNoProperty or ExMultiplePropertes when a namespace and name match no record or several
 * records. Conversion failures surface as bad_get, out_of_range or ExKeyNotValid, and the last
 * tests cover setKeyNumber splitting and the state of a fresh Key.
 */
#include "key/key.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/variant/get.hpp>

#include "key/exceptions.h"

namespace kelmar {
namespace key {
namespace {

// "name=kind:value" for every record, in document order.
std::vector<std::string> listProperties(const Key& key) {
    std::vector<std::string> list;
    for (const KeyProperty& property : key.properties()) {
        std::string value;
        // Variant index 0, 1 and 2 are read as int32, bool and string; any other index is read as
        // a Date and formatted through dateToText.
        switch (property.value().which()) {
            case 0:
                value = std::to_string(property.get<std::int32_t>());
                break;
            case 1:
                value = property.get<bool>() ? "true" : "false";
                break;
            case 2:
                value = property.get<std::string>();
                break;
            default:
                value = dateToText(property.get<Date>());
                break;
        }
        // The namespace is placed before '|' so that records of the same name in different
        // namespaces stay distinct; kindName supplies labels such as "string", "Integer", "bool"
        // or "Date".
        list.push_back(property.ns() + "|" + property.name() + "=" + kindName(property.value()) +
                       ":" + value);
    }
    return list;
}

TEST(KeyTest, GetPropertyFindsTheOneRecordOfThePair) {
    Key key;
    key.setProperty(kCoreNamespace, "product", "tarvo-win");
    key.setProperty("urn:other", "product", "other");
    // The same name under two namespaces gives two separate records, and a lookup must match both
    // parts of the pair to find one.
    EXPECT_EQ("tarvo-win", key.getProperty(kCoreNamespace, "product").get<std::string>());
    EXPECT_EQ("other", key.getProperty("urn:other", "product").get<std::string>());
}

TEST(KeyTest, GetPropertyWithoutRecordThrowsExNoProperty) {
    Key key;
    key.setProperty("urn:other", "product", "tarvo-win");
    try {
        key.getProperty(kCoreNamespace, "product");
        FAIL();
    } catch (const Key::ExNoProperty& error) {
        EXPECT_STREQ("Property not found: ns=\"qvkey:core\", name=\"product\"", error.what());
    }
    // Name matching is case-sensitive, so "Product" does not find the record stored as "product".
    EXPECT_THROW(key.getProperty(kCoreNamespace, "Product"), Key::ExNoProperty);
}

TEST(KeyTest, DuplicatePairsAreKeptButLookupRefusesThem) {
    Key key;
    key.setProperty(kCoreNamespace, "product", "first");
    key.setProperty(kCoreNamespace, "other", std::int32_t{1});
    // setProperty appends rather than replaces, so this second "product" makes two records with
    // the same pair.
    key.setProperty(kCoreNamespace, "product", "second");
    try {
        key.getProperty(kCoreNamespace, "product");
        FAIL();
    } catch (const Key::ExMultiplePropertes& error) {
        EXPECT_STREQ("Multiple properties with the same name: ns=\"qvkey:core\", name=\"product\"",
                     error.what());
    }
    // Both duplicates survive in insertion order, with the unrelated record still between them.
    const std::vector<std::string> expected = {
        "qvkey:core|product=string:first",
        "qvkey:core|other=Integer:1",
        "qvkey:core|product=string:second",
    };
    EXPECT_EQ(expected, listProperties(key));
}

TEST(KeyTest, LegacyNamesAddTheRecordsTheFormatsExpect) {
    const struct {
        const char* name;
        PropertyValue value;
        std::vector<std::string> records;
    } cases[] = {
        {"product_name",
         std::string("tarvo-win"),
         {"ns|product_name=string:tarvo-win", "ns|product=string:tarvo-win"}},
        {"product_version",
         std::string("18.0"),
         {"ns|product_version=string:18.0", "ns|version=string:18.0"}},
        {"name", std::string("x"), {"ns|name=string:x"}},
        {"license_update_date", std::int32_t{20240305}, {"ns|license_update_date=Date:2024-03-05"}},
        {"license_update_date", std::int32_t{0}, {"ns|license_update_date=Date:instant"}},
        {"lim_date",
         std::int32_t{20240131},
         {"ns|lim_date=Date:2024-01-31", "ns|expiration-date=Date:2024-01-31"}},
        {"lim_date",
         std::int32_t{20350001},
         {"ns|lim_date=Date:never", "ns|expiration-date=Date:never"}},
        {"lim_date",
         std::int32_t{0},
         {"ns|lim_date=Date:instant", "ns|expiration-date=Date:instant"}},
        {"key", std::string("aGVsbG8="), {"ns|key=string:hello"}},
        {"key", std::string(""), {"ns|key=string:"}},
        {"lim_users", std::int32_t{2147483647}, {"ns|lim_users=Integer:2147483647"}},
        {"multiple", true, {"ns|multiple=bool:true"}},
    };
    // Each case starts from a fresh Key, so the listed records come from one setProperty call.
    // product_name also adds product, product_version adds version, and lim_date adds
    // expiration-date. The date names take a year-month-day integer and store a Date, with 0
    // stored as instant. key is base64-decoded to a string, and the other names are stored
    // unchanged.
    for (const auto& c : cases) {
        Key key;
        key.setProperty("ns", c.name, c.value);
        EXPECT_EQ(c.records, listProperties(key)) << c.name;
    }
}

TEST(KeyTest, ProductNameMakesProductFindable) {
    Key key;
    key.setProperty(kCoreNamespace, "product_name", "tarvo-win");
    EXPECT_EQ("tarvo-win", key.getProperty(kCoreNamespace, "product").get<std::string>());
}

TEST(KeyTest, LegacyNamesOfTheWrongKindAreBadGet) {
    const struct {
        const char* name;
        PropertyValue value;
    } cases[] = {
        {"lim_date", std::string("20240131")},
        {"license_update_date", true},
        {"license_update_date", Date(2024, 1, 1)},
        {"key", std::int32_t{12}},
    };
    // A value of the wrong kind for a legacy name throws bad_get during conversion, and no record
    // is left behind, so the kind check comes before anything is stored.
    for (const auto& c : cases) {
        Key key;
        try {
            key.setProperty("ns", c.name, c.value);
            ADD_FAILURE() << c.name;
        } catch (const boost::bad_get& error) {
            EXPECT_STREQ("boost::bad_get: failed value get using boost::get", error.what());
        }
        EXPECT_TRUE(key.properties().empty()) << c.name;
    }
}

TEST(KeyTest, LegacyDateOutOfRangeFails) {
    Key key;
    try {
        // The integer has the right kind but names a day its month lacks, so the error comes from
        // building the calendar date rather than from the variant.
        key.setProperty("ns", "lim_date", std::int32_t{20240230});
        FAIL();
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ("Day of month is not valid for year", error.what());
    }
}

TEST(KeyTest, KeyThatIsNotBase64IsAnInvalidKey) {
    Key key;
    // Text that does not decode as base64 is rejected as an invalid key rather than being stored.
    EXPECT_THROW(key.setProperty("ns", "key", "not base64!"), ExKeyNotValid);
}

TEST(KeyTest, StringLiteralStaysAString) {
    Key key;
    // A const char* argument converts to bool in a plain variant, so this checks that the literal
    // is stored as the string alternative.
    key.setProperty("ns", "product", "tarvo-win");
    EXPECT_EQ("tarvo-win", key.getProperty("ns", "product").get<std::string>());
}

TEST(KeyTest, AddPropertyAppliesNoLegacyRule) {
    Key key;
    // addProperty stores the record verbatim, comment included, and applies none of the legacy
    // renames or conversions.
    key.addProperty(KeyProperty("ns", "product_name", std::string("x"), "why"));
    EXPECT_EQ(std::vector<std::string>{"ns|product_name=string:x"}, listProperties(key));
    EXPECT_EQ("why", key.getProperty("ns", "product_name").comment());
    // clearProperties drops every record, after which lookups throw ExNoProperty again.
    key.clearProperties();
    EXPECT_TRUE(key.properties().empty());
    EXPECT_THROW(key.getProperty("ns", "product_name"), Key::ExNoProperty);
}

TEST(KeyTest, KeyNumberSplitsAtLastDotOrBeforeLastFourCharacters) {
    const struct {
        const char* text;
        const char* number;
        const char* version;
        bool noSeparator;
        const char* id;
    } cases[] = {
        {"ABCD.0001", "ABCD", "0001", false, "ABCD.0001"},
        {"ABCD.EF.0001", "ABCD.EF", "0001", false, "ABCD.EF.0001"},
        {"ABCD12345678", "ABCD1234", "5678", true, "ABCD12345678"},
        {"1234", "", "1234", true, "1234"},
        {".", "", "", false, "."},
        {"ABCD.", "ABCD", "", false, "ABCD."},
        {".0001", "", "0001", false, ".0001"},
    };
    // The text is split at its last dot when it has one, so "ABCD.EF.0001" gives number "ABCD.EF"
    // and version "0001". Otherwise the last four characters become the version and
    // noVersionSeparator is set, so "ABCD12345678" gives "ABCD1234" and "5678". keyId rebuilds the
    // original text in every case, including a lone dot.
    for (const auto& c : cases) {
        Key key;
        key.setKeyNumber(c.text);
        EXPECT_EQ(c.number, key.keyNumber) << c.text;
        EXPECT_EQ(c.version, key.keyVersion) << c.text;
        EXPECT_EQ(c.noSeparator, key.noVersionSeparator) << c.text;
        EXPECT_EQ(c.id, key.keyId()) << c.text;
    }
}

TEST(KeyTest, ShortKeyNumberWithoutDotIsOutOfRange) {
    // Without a dot, text shorter than four characters leaves no room for the version and throws
    // out_of_range; exactly four characters, as in "1234", gives an empty number instead.
    for (const char* text : {"", "A", "ABC"}) {
        Key key;
        EXPECT_THROW(key.setKeyNumber(text), std::out_of_range) << text;
    }
}

TEST(KeyTest, DefaultsOfANewKey) {
    const Key key;
    EXPECT_TRUE(key.serverUrl.empty());
    EXPECT_TRUE(key.updateDate.is_not_a_date());
    EXPECT_FALSE(key.noVersionSeparator);
    EXPECT_FALSE(key.multiple);
    EXPECT_TRUE(key.properties().empty());
}

}  // namespace
}  // namespace key
}  // namespace kelmar
