/*
 * Converts between boost ptime and xmlrpc values: a finite time becomes a dateTime.iso8601 value,
 * positive infinity the string "never" and negative infinity the string "instant". timeValue
 * chooses among these forms, and readTimeValue maps each one back.
 */
#include "repository/time_value.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <stdexcept>

#include <xmlrpc-c/util.h>

#include "repository/xmlrpc_env.h"

namespace kelmar {
namespace key {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

const char kNever[] = "never";
const char kInstant[] = "instant";

XmlRpcValue dateTimeValue(const pt::ptime& time) {
    try {
        return XmlRpcValue::newDateTime(dateTimeText(time));
    } catch (const ExXmlRpcFault& fault) {
        // The time came from the program rather than from a document, so a refusal here is a logic
        // error, not a fault in the data.
        throw std::logic_error(std::string("Conversion failed to xmlrpc datetime.iso8601:") +
                               fault.what());
    }
}

pt::ptime fromDateTime(const XmlRpcValue& value) {
    xmlrpc_datetime parts;
    XmlRpcEnv env;
    xmlrpc_read_datetime(env.get(), value.get(), &parts);
    env.check();
    try {
        // gregorian::date throws out_of_range for a day that does not exist, such as February 30,
        // which passed the library's per-field range checks; the catch below turns it into a parse
        // fault.
        gr::date day(parts.Y, parts.M, parts.D);
        return pt::ptime(day, pt::hours(parts.h) + pt::minutes(parts.m) + pt::seconds(parts.s) +
                                  pt::microseconds(parts.u));
    } catch (const std::out_of_range&) {
        throw ExXmlRpcFault(XMLRPC_PARSE_ERROR, "Invalid date in dateTime.iso8601 value '" +
                                                    value.dateTimeText() + "'");
    }
}

}  // namespace

std::string dateTimeText(const pt::ptime& time) {
    const gr::date day = time.date();
    const pt::time_duration clock = time.time_of_day();
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d:%02d:%02d", int(day.year()),
                  int(day.month()), int(day.day()), int(clock.hours()), int(clock.minutes()),
                  int(clock.seconds()));
    std::string result = text;
    // Only a nonzero fraction is written: 09:30:00.25 gives 250000, so ".250000" is appended,
    // while 09:30:00 stays "…T09:30:00".
    const long fraction = clock.total_microseconds() % 1000000;
    if (fraction != 0) {
        std::snprintf(text, sizeof text, ".%06ld", fraction);
        result += text;
    }
    return result;
}

XmlRpcValue timeValue(const pt::ptime& time) {
    if (time.is_pos_infinity()) {
        return XmlRpcValue::newString(kNever);
    }
    if (time.is_neg_infinity()) {
        return XmlRpcValue::newString(kInstant);
    }
    // Any special value other than the two infinities, such as not_a_date_time, has no stored
    // form.
    if (time.is_special()) {
        throw std::logic_error("Unexpected DateTime value " + pt::to_simple_string(time));
    }
    return dateTimeValue(time);
}

pt::ptime readTimeValue(const XmlRpcValue& value) {
    if (value.type() == XMLRPC_TYPE_DATETIME) {
        return fromDateTime(value);
    }
    const std::string text = value.asString();
    if (text == kNever) {
        return pt::ptime(pt::pos_infin);
    }
    if (text == kInstant) {
        return pt::ptime(pt::neg_infin);
    }
    throw ExXmlRpcFault(XMLRPC_TYPE_ERROR, "Not a time value: '" + text + "'");
}

}  // namespace key
}  // namespace kelmar
