// Expiry dates as key documents carry them, and which keys the check
// reports for a number of days.

#include "frontend/check/key_expiry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key/key_readers.h"
#include "support/key_documents.h"

namespace {

using kelmar::key::Date;
using test_support::property;
namespace kind = check::kind;

// Tests how check::expiryDate reads a key's expiry date and which keys check::checkExpiry reports.
// Each test writes a key document, either a property key from test_support or a typed-property key
// from typedKey, and turns it into a Key with read. It then compares the date that comes back, or
// passes StoredKey entries to checkExpiry with a fixed today and a window of days and inspects the
// Problems it appends. In the property form, "20991231" reads as positive infinity and "0" as
// negative infinity.
std::shared_ptr<kelmar::key::Key> read(const std::string& document) {
    return kelmar::key::KeyReaders().readKey(document, "keyTest0001");
}

// A typed-property key: the format names its date properties itself.
std::string typedKey(const std::string& expiry) {
    // The expiry text is placed between key-version and description, so callers pass whole
    // elements; passing two is how a duplicate is tested.
    return "<license format=\"brightloom-2\">"
           "<product type=\"string\">tarvo-unix</product>"
           "<key-number type=\"string\">TPK.00000001</key-number>"
           "<key-version type=\"string\">0001</key-version>" +
           expiry + "<description><keytype>Test</keytype></description></license>";
}

TEST(KeyExpiry, IsTheDateTheDocumentStates) {
    EXPECT_EQ(check::expiryDate(*read(test_support::propertyKey("TRV.1.0001", "tarvo-win",
                                                                property("lim_date", "20300131")))),
              Date(2030, 1, 31));
    EXPECT_EQ(check::expiryDate(
                  *read(typedKey("<expiration-date type=\"date\">2031-02-28</expiration-date>"))),
              Date(2031, 2, 28));
    // 20991231 is read as pos_infin, a date that never comes, while "0" below is read as
    // neg_infin, a date already past.
    EXPECT_EQ(check::expiryDate(*read(test_support::propertyKey("TRV.1.0001", "tarvo-win",
                                                                property("lim_date", "20991231")))),
              Date(boost::date_time::pos_infin));
    EXPECT_EQ(check::expiryDate(*read(
                  test_support::propertyKey("TRV.1.0001", "tarvo-win", property("lim_date", "0")))),
              Date(boost::date_time::neg_infin));
}

// A missing property, an element whose type is not date, and a repeated element each give an empty
// result instead of a date, so the optional tests false.
TEST(KeyExpiry, IsNoneWhereTheDocumentStatesNoneItCanGoBy) {
    EXPECT_FALSE(check::expiryDate(*read(test_support::propertyKey("TRV.1.0001", "tarvo-win"))));
    EXPECT_FALSE(check::expiryDate(
        *read(typedKey("<expiration-date type=\"string\">soon</expiration-date>"))));
    EXPECT_FALSE(check::expiryDate(
        *read(typedKey("<expiration-date type=\"date\">2031-02-28</expiration-date>"
                       "<expiration-date type=\"date\">2032-02-28</expiration-date>"))));
}

// One case is the document's lim_date, the window in days, the expected kind, and a fragment that
// must appear in the text.
struct ExpiryCase {
    const char* limDate;  // the document's YYYYMMDD
    unsigned long days;
    std::string kind;  // empty: not reported
    std::string text;
};

TEST(KeyExpiry, KeysAreReportedFromTheirExpiryDate) {
    const Date today(2030, 6, 15);
    // Today is 2030-06-15. Any earlier date is expired whatever the window, and today itself is
    // expiring. A later date is reported only when it lies at most days ahead, so 2030-07-15 (30
    // days) is reported within 30 and 2030-07-16 (31) is not. 2034-12-31 is 1461 + 199 = 1660 days
    // ahead, while 20991231 is never reported even with a window of four billion days.
    const ExpiryCase kCases[] = {
        {"20300614", 0, kind::kKeyExpired, "expired on 2030-06-14: install a renewed key."},
        {"20200101", 30, kind::kKeyExpired, "expired on 2020-01-01"},
        {"0", 0, kind::kKeyExpired, "has expired (its expiry date is \"instant\")"},
        {"20300615", 0, kind::kKeyExpiring,
         "expires on 2030-06-15, today: install a renewed key "
         "before then."},
        {"20300616", 1, kind::kKeyExpiring, "expires on 2030-06-16, in 1 day"},
        {"20300715", 30, kind::kKeyExpiring, "expires on 2030-07-15, in 30 days"},
        {"20300716", 30, "", ""},
        {"20300616", 0, "", ""},
        {"20991231", 4000000000ul, "", ""},  // never
        {"20341231", 4000000000ul, kind::kKeyExpiring, "in 1660 days"},
    };
    for (const ExpiryCase& c : kCases) {
        SCOPED_TRACE(std::string(c.limDate) + " within " + std::to_string(c.days));
        const std::vector<check::StoredKey> keys = {
            {"/r/keys/keyTest0001",
             read(test_support::propertyKey("TRV.00000001.0001", "tarvo-win",
                                            property("lim_date", c.limDate)))}};
        check::Problems problems;
        check::checkExpiry(keys, today, c.days, problems);
        // gtest evaluates the streamed message only when the expectation fails, so front() is
        // reached only when problems is not empty.
        if (c.kind.empty()) {
            EXPECT_TRUE(problems.empty()) << problems.front().text;
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].kind, c.kind);
        EXPECT_EQ(problems[0].path, "/r/keys/keyTest0001");
        // rfind starting at position 0 tests for a prefix, so the text must begin with the key
        // number, the product and the stored path.
        EXPECT_EQ(problems[0].text.rfind("The key TRV.00000001.0001 (product tarvo-win) in "
                                         "/r/keys/keyTest0001 ",
                                         0),
                  0u)
            << problems[0].text;
        EXPECT_NE(problems[0].text.find(c.text), std::string::npos) << problems[0].text;
    }
}

// One property key has no lim_date and one is an additional key, so the latest date and a huge
// window still report neither.
TEST(KeyExpiry, KeysWithoutExpiryAreNeverReported) {
    const std::vector<check::StoredKey> keys = {
        {"/r/keys/a", read(test_support::propertyKey("TRV.1.0001", "tarvo-win"))},
        {"/r/keys/b", read(test_support::additionalKey("EXT.2.0001", "ext-a"))},
    };
    check::Problems problems;
    check::checkExpiry(keys, Date(9999, 12, 31), 4000000000ul, problems);
    EXPECT_TRUE(problems.empty());
}

}  // namespace
