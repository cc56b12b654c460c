/*
 * Tests describeKey and describeInstalledKey, which turn a parsed Key into a KeyDescription. The
 * description holds the format, an ID of number, "." and version, the product, a multiple-instance
 * flag and the expiry and update date as text. For installed keys it also holds the file name and
 * update time taken from the repository's active entries. typedKey inserts extra elements into a
 * typed-property document with a fixed product, number and version. The InstalledKeyDescription
 * fixture builds registry roots and converts them to ActiveEntries the way the repository keeps
 * them.
 */
#include "frontend/report/key_description.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <memory>
#include <optional>
#include <string>

#include "key/key_readers.h"
#include "repository/active_entry.h"
#include "repository/registry_document.h"
#include "repository/registry_members.h"
#include "repository/time_value.h"
#include "repository/xmlrpc_value.h"
#include "support/key_documents.h"

namespace report {
namespace {

using kelmar::key::XmlRpcValue;
using test_support::property;
namespace members = kelmar::key::registry_members;

// This is the empty optional, standing for a field the description leaves absent.
const std::optional<std::string> kNone;

std::shared_ptr<kelmar::key::Key> readKey(const std::string& document) {
    return kelmar::key::KeyReaders().readKey(document, "");
}

// The extra elements go between the version and the description element. Every key built this way
// has the ID "MAIL0001.0042".
std::string typedKey(const std::string& extra) {
    return "<license format=\"brightloom-3\">"
           "<product type=\"string\">tarvo-mail</product>"
           "<key-number type=\"string\">MAIL0001</key-number>"
           "<key-version type=\"string\">0042</key-version>" +
           extra + "<description><keytype>Mail</keytype></description></license>";
}

// One key of every format, the fields each one's description must carry.
TEST(KeyDescription, EachFormatWithItsDates) {
    struct Case {
        const char* name;
        std::string document;
        KeyFormat format;
        std::string id, number, version, product;
        bool multiple;
        std::optional<std::string> expires, updateDate;
    };
    // Property-key dates written as plain digits come back in hyphenated form. A far-off lim_date
    // is shown as "never", as the case names say. A typed-property update-date of "instant" passes
    // through verbatim, and the multiple flag is set only for the multipleKey document.
    const Case cases[] = {
        {"property key with both dates",
         test_support::propertyKey(
             "TRV.00000001.0001", "tarvo-win",
             property("lim_date", "20270131") + property("license_update_date", "20261201")),
         KeyFormat::kProperty, "TRV.00000001.0001", "TRV.00000001", "0001", "tarvo-win", false,
         "2027-01-31", "2026-12-01"},
        // No update date in the document is "never" for this format, no
        // expiry is no expiry.
        {"property key without dates", test_support::propertyKey("TRV.00000002.0001", "tarvo-win"),
         KeyFormat::kProperty, "TRV.00000002.0001", "TRV.00000002", "0001", "tarvo-win", false,
         kNone, "never"},
        {"property key that never expires",
         test_support::propertyKey("TRV.00000003.0001", "tarvo-win",
                                   property("lim_date", "20991231")),
         KeyFormat::kProperty, "TRV.00000003.0001", "TRV.00000003", "0001", "tarvo-win", false,
         "never", "never"},
        {"typed-property key with dates",
         typedKey("<expiration-date type=\"date\">2028-02-29</expiration-date>"
                  "<update-date type=\"date\">instant</update-date>"),
         KeyFormat::kTypedProperty, "MAIL0001.0042", "MAIL0001", "0042", "tarvo-mail", false,
         "2028-02-29", "instant"},
        {"typed-property key issued for several instances",
         test_support::multipleKey("MULTI001", "0002", "tarvo-site"), KeyFormat::kTypedProperty,
         "MULTI001.0002", "MULTI001", "0002", "tarvo-site", true, kNone, "never"},
        {"additional key", test_support::additionalKey("ADD00007.0003", "tarvo-antivirus"),
         KeyFormat::kAdditional, "ADD00007.0003", "ADD00007", "0003", "tarvo-antivirus", false,
         kNone, "2027-02-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only fields taken from the document itself are filled here. The repository-derived ones
        // are checked below to stay empty.
        const KeyDescription description = describeKey(*readKey(c.document));
        EXPECT_EQ(description.format, c.format);
        EXPECT_EQ(description.id, c.id);
        EXPECT_EQ(description.number, c.number);
        EXPECT_EQ(description.version, c.version);
        EXPECT_EQ(description.product, c.product);
        EXPECT_EQ(description.multiple, c.multiple);
        EXPECT_EQ(description.expires, c.expires);
        EXPECT_EQ(description.updateDate, c.updateDate);
        // A key read from a source is not stored anywhere yet.
        EXPECT_EQ(description.file, kNone);
        EXPECT_EQ(description.updateTime, kNone);
        EXPECT_EQ(description.instanceId, "");
    }
}

TEST(KeyDescription, FormatNamesAreTheDocumentedWords) {
    // EXPECT_STREQ compares the returned C strings by content, not by pointer.
    EXPECT_STREQ(formatName(KeyFormat::kProperty), "property");
    EXPECT_STREQ(formatName(KeyFormat::kTypedProperty), "typed-property");
    EXPECT_STREQ(formatName(KeyFormat::kAdditional), "additional");
    EXPECT_STREQ(formatName(KeyFormat::kUnknown), "unknown");
}

// Two expiry records cannot both be the key's expiry; the description
// claims none rather than picking one.
TEST(KeyDescription, AnAmbiguousExpiryIsNone) {
    // The two records name the same date, yet the expiry is still empty, so agreement between them
    // does not matter.
    const auto key = readKey(test_support::propertyKey(
        "TRV.00000001.0001", "tarvo-win",
        property("lim_date", "20270131") + property("expiration-date", "\"2027-01-31\"")));
    EXPECT_EQ(describeKey(*key).expires, kNone);
}

// An expiration-date that is text, not a date, is no expiry either.
TEST(KeyDescription, AnExpiryOfAnotherKindIsNone) {
    // The type attribute decides whether the element counts, not what its text says.
    const auto key = readKey(typedKey("<expiration-date type=\"string\">soon</expiration-date>"));
    EXPECT_EQ(describeKey(*key).expires, kNone);
}

class InstalledKeyDescription : public ::testing::Test {
  protected:
    // A registry root whose "active" entry for `id` has `updateTime`.
    static XmlRpcValue registryWithEntry(const std::string& id, const XmlRpcValue& updateTime) {
        XmlRpcValue entry = XmlRpcValue::newStruct();
        // A default-constructed XmlRpcValue tests false, so passing one leaves the update-time
        // member out entirely instead of storing an empty value.
        if (updateTime) {
            entry.setMember(members::kUpdateTime, updateTime);
        }
        // Every entry names the same stored file and product, so the only thing varying between
        // cases is the update time or the entry's ID.
        entry.setMember(members::kFilename, XmlRpcValue::newString("keyAbCd1234"));
        entry.setMember(members::kKeyProductName, XmlRpcValue::newString("tarvo-win"));
        XmlRpcValue active = XmlRpcValue::newStruct();
        active.setMember(id, entry);
        XmlRpcValue root = XmlRpcValue::newStruct();
        root.setMember(members::kActive, active);
        return root;
    }

    // The "active" entries of the registry root `root` (none without one),
    // as the repository keeps them.
    static kelmar::key::ActiveEntries activeOf(const XmlRpcValue& root) {
        // A default value means no registry at all, and fromValue is never called for it.
        if (!root) {
            return kelmar::key::ActiveEntries();
        }
        return kelmar::key::RegistryDocument::fromValue(root).active;
    }

    // The text is parsed as an ISO extended time and wrapped as the registry's time value.
    static XmlRpcValue time(const char* iso) {
        return kelmar::key::timeValue(boost::posix_time::from_iso_extended_string(iso));
    }
};

TEST_F(InstalledKeyDescription, FileAndUpdateTimeComeFromTheRepository) {
    const auto key = kelmar::key::KeyReaders().readKey(
        test_support::multipleKey("MULTI001", "0002", "tarvo-site"), "keyAbCd1234");
    key->instanceId = "site-7";
    // The entry is found by the key's ID. The file and update time come from that entry, and the
    // instance ID comes from the key object. The update time is written without the trailing "Z"
    // that history removal times carry.
    const KeyDescription description = describeInstalledKey(
        *key, activeOf(registryWithEntry("MULTI001.0002", time("2027-01-31T04:05:06"))));
    EXPECT_EQ(description.file, std::optional<std::string>("keyAbCd1234"));
    EXPECT_EQ(description.updateTime, std::optional<std::string>("2027-01-31T04:05:06"));
    EXPECT_EQ(description.instanceId, "site-7");
}

TEST_F(InstalledKeyDescription, UpdateTimeOfEachShape) {
    struct Case {
        const char* name;
        XmlRpcValue registry;
        std::optional<std::string> updateTime;
    };
    // The strings "never" and "instant" pass through as written, and fractional seconds are kept
    // to six digits. A missing member, any other string, an entry under another ID, an empty root
    // and no root all give no update time.
    const Case cases[] = {
        {"never", registryWithEntry("TRV.00000001.0001", XmlRpcValue::newString("never")), "never"},
        {"instant", registryWithEntry("TRV.00000001.0001", XmlRpcValue::newString("instant")),
         "instant"},
        {"fraction of a second",
         registryWithEntry("TRV.00000001.0001", time("2027-01-31T04:05:06.250000")),
         "2027-01-31T04:05:06.250000"},
        {"entry without update time", registryWithEntry("TRV.00000001.0001", XmlRpcValue()), kNone},
        {"update time of another type",
         registryWithEntry("TRV.00000001.0001", XmlRpcValue::newString("soon")), kNone},
        {"entry of another key",
         registryWithEntry("TRV.00000002.0001", time("2027-01-31T04:05:06")), kNone},
        {"empty registry", XmlRpcValue::newStruct(), kNone},
        {"no registry", XmlRpcValue(), kNone},
    };
    const auto key = kelmar::key::KeyReaders().readKey(
        test_support::propertyKey("TRV.00000001.0001", "tarvo-win"), "keyAbCd1234");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeInstalledKey(*key, activeOf(c.registry)).updateTime, c.updateTime);
    }
}

// A registry entry whose document is gone: only what the entry records.
TEST_F(InstalledKeyDescription, UnknownKeyFromItsEntry) {
    const XmlRpcValue registry = registryWithEntry("OLD00001.0009", time("2026-03-04T00:00:00"));
    // With the key's document gone, the Key is built from the active entry alone. The product and
    // file come from that entry, the format is unknown, and neither date can be known.
    const auto key = kelmar::key::unknownKeyFromEntry(
        "OLD00001.0009", registry.member(members::kActive).member("OLD00001.0009"));
    const KeyDescription description = describeInstalledKey(*key, activeOf(registry));
    EXPECT_EQ(description.format, KeyFormat::kUnknown);
    EXPECT_EQ(description.id, "OLD00001.0009");
    EXPECT_EQ(description.product, "tarvo-win");
    EXPECT_EQ(description.file, std::optional<std::string>("keyAbCd1234"));
    EXPECT_EQ(description.updateTime, std::optional<std::string>("2026-03-04T00:00:00"));
    EXPECT_EQ(description.expires, kNone);
    EXPECT_EQ(description.updateDate, kNone);
}

}  // namespace
}  // namespace report
