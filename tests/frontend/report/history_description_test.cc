/*
 * Tests describeHistory, which reads the history array of a registry root and yields one
 * HistoryDescription per struct element, in array order. Each field is an optional that is filled
 * only when the record has a usable member. registryWithHistory builds the smallest root the
 * function reads: an empty active struct beside the given history value. Elements that are not
 * structs are dropped, and roots without a usable history array give an empty list.
 */
#include "frontend/report/history_description.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <optional>
#include <string>

#include "repository/registry_members.h"
#include "repository/time_value.h"
#include "repository/xmlrpc_value.h"

namespace report {
namespace {

using kelmar::key::XmlRpcValue;
namespace members = kelmar::key::registry_members;

XmlRpcValue text(const std::string& value) {
    return XmlRpcValue::newString(value);
}

XmlRpcValue registryWithHistory(const XmlRpcValue& history) {
    XmlRpcValue root = XmlRpcValue::newStruct();
    root.setMember(members::kActive, XmlRpcValue::newStruct());
    root.setMember(members::kHistory, history);
    return root;
}

TEST(HistoryDescription, RecordsInOrderWithWhatEachHas) {
    XmlRpcValue full = XmlRpcValue::newStruct();
    full.setMember(members::kKeyNumber, text("MULTI001.0002"));
    full.setMember(members::kKeyProductName, text("tarvo-site"));
    full.setMember(members::kKeyServerUrl, text("https://keys.tarvo.example:443/xmlrpc"));
    full.setMember(
        members::kRemoveTime,
        kelmar::key::timeValue(boost::posix_time::time_from_string("2026-12-01 10:20:30")));
    // This member is set but none of the checked fields carries it, so it must not appear in any
    // of them.
    full.setMember(members::kKeyUpdateCookie, text("secret-ticket"));
    full.setMember(members::kFilename, text("keyQwEr5678"));
    full.setMember(members::kInstanceId, text("site-7"));
    full.setMember(members::kManagedBy, text("tarvo-win"));

    // Removed without a backup, from an older program: no file, no time.
    XmlRpcValue sparse = XmlRpcValue::newStruct();
    sparse.setMember(members::kKeyNumber, text("TRV.00000001.0001"));
    sparse.setMember(members::kKeyProductName, text("tarvo-win"));
    // The removal time is a string here, not a time value, so removed stays empty. Only a
    // time-typed member becomes text, written in ISO form with a trailing "Z".
    sparse.setMember(members::kRemoveTime, text("garbage"));

    XmlRpcValue history = XmlRpcValue::newArray();
    history.append(full);
    // This element is not a struct and is dropped. That is why only two records come back and
    // sparse lands at index 1.
    history.append(text("not a record"));
    history.append(sparse);

    const std::vector<HistoryDescription> records = describeHistory(registryWithHistory(history));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, std::optional<std::string>("MULTI001.0002"));
    EXPECT_EQ(records[0].product, std::optional<std::string>("tarvo-site"));
    EXPECT_EQ(records[0].removed, std::optional<std::string>("2026-12-01T10:20:30Z"));
    EXPECT_EQ(records[0].backup, std::optional<std::string>("keyQwEr5678"));
    EXPECT_EQ(records[0].instanceId, std::optional<std::string>("site-7"));
    EXPECT_EQ(records[0].managedBy, std::optional<std::string>("tarvo-win"));
    EXPECT_EQ(records[0].serverUrl,
              std::optional<std::string>("https://keys.tarvo.example:443/xmlrpc"));

    EXPECT_EQ(records[1].id, std::optional<std::string>("TRV.00000001.0001"));
    EXPECT_EQ(records[1].removed, std::nullopt);
    EXPECT_EQ(records[1].backup, std::nullopt);
    EXPECT_EQ(records[1].instanceId, std::nullopt);
    EXPECT_EQ(records[1].serverUrl, std::nullopt);
}

// The four shapes are a default (empty) value, a struct with no history member, a history that is
// not an array, and an empty array.
TEST(HistoryDescription, NoHistoryIsNoRecords) {
    EXPECT_TRUE(describeHistory(XmlRpcValue()).empty());
    EXPECT_TRUE(describeHistory(XmlRpcValue::newStruct()).empty());
    EXPECT_TRUE(describeHistory(registryWithHistory(text("not an array"))).empty());
    EXPECT_TRUE(describeHistory(registryWithHistory(XmlRpcValue::newArray())).empty());
}

}  // namespace
}  // namespace report
