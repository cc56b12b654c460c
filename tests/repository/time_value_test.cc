/*
 * Checks that `timeValue` writes a `boost::posix_time` time as an XML-RPC value and that
 * `readTimeValue` reads it back. Finite times become a dateTime whose text carries six fraction
 * digits when there are sub-seconds; positive infinity becomes the string "never" and negative
 * infinity the string "instant". Both forms must survive a pass through registry text.
 * Not-a-date-time is refused with `std::logic_error`, and values that are no time are refused with
 * `ExXmlRpcFault`.
 */
#include "repository/time_value.h"

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "repository/registry_document.h"

namespace kelmar {
namespace key {
namespace {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

// Builds a whole-second time from calendar fields, for example `at(2024, 2, 29, 0, 0, 0)` for the
// leap day.
pt::ptime at(int y, int mo, int d, int h, int mi, int s) {
    return pt::ptime(gr::date(y, mo, d), pt::time_duration(h, mi, s));
}

TEST(TimeValueTest, WrittenForms) {
    struct Case {
        pt::ptime time;
        xmlrpc_type type;
        std::string text;
    } cases[] = {
        {at(2024, 3, 5, 7, 9, 3), XMLRPC_TYPE_DATETIME, "20240305T07:09:03"},
        {at(1999, 12, 31, 23, 59, 59), XMLRPC_TYPE_DATETIME, "19991231T23:59:59"},
        {at(2024, 2, 29, 0, 0, 0), XMLRPC_TYPE_DATETIME, "20240229T00:00:00"},
        {at(2024, 3, 5, 7, 9, 3) + pt::milliseconds(250), XMLRPC_TYPE_DATETIME,
         "20240305T07:09:03.250000"},
        {pt::ptime(pt::pos_infin), XMLRPC_TYPE_STRING, "never"},
        {pt::ptime(pt::neg_infin), XMLRPC_TYPE_STRING, "instant"},
    };
    for (const Case& c : cases) {
        const XmlRpcValue value = timeValue(c.time);
        ASSERT_EQ(value.type(), c.type) << c.text;
        // String forms are compared by their content, and date-times by their written text.
        EXPECT_EQ(c.type == XMLRPC_TYPE_STRING ? value.asString() : value.dateTimeText(), c.text);
        // And back, also through the file's text.
        EXPECT_EQ(readTimeValue(value), c.time) << c.text;
        XmlRpcValue root = XmlRpcValue::newStruct();
        root.setMember("t", value);
        // Re-reads the value after a full `serializeRegistry` and `parseRegistry` pass, so the
        // written form itself must hold the time.
        const XmlRpcValue reread = parseRegistry(serializeRegistry(root), "r").member("t");
        EXPECT_EQ(readTimeValue(reread), c.time) << c.text;
    }
}

TEST(TimeValueTest, SerialisedText) {
    XmlRpcValue root = XmlRpcValue::newStruct();
    root.setMember("update_time", timeValue(at(2024, 3, 5, 7, 9, 3)));
    root.setMember("never", timeValue(pt::ptime(pt::pos_infin)));
    // Members appear in the order they were set, each followed by CRLF, with the infinite time as
    // a plain string.
    EXPECT_EQ(serializeRegistry(root),
              "<value><struct>\r\n"
              "<member><name>update_time</name>\r\n"
              "<value><dateTime.iso8601>20240305T07:09:03</dateTime.iso8601></value></member>\r\n"
              "<member><name>never</name>\r\n"
              "<value><string>never</string></value></member>\r\n"
              "</struct></value>");
}

TEST(TimeValueTest, NotADateTimeIsALogicError) {
    try {
        timeValue(pt::ptime(pt::not_a_date_time));
        FAIL() << "not-a-date-time written";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unexpected DateTime value not-a-date-time");
    }
}

TEST(TimeValueTest, ValuesThatAreNoTimes) {
    const XmlRpcValue values[] = {
        XmlRpcValue::newString("tomorrow"),
        XmlRpcValue::newString("Never"),
        XmlRpcValue::newStruct(),
    };
    for (const XmlRpcValue& value : values) {
        EXPECT_THROW(readTimeValue(value), ExXmlRpcFault);
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
