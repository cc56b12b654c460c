#pragma once
// Time values of the registry document.
//
// A point in time is a dateTime.iso8601 whose text is "YYYYMMDDTHH:MM:SS"
// (for example 20240305T07:09:03), with ".ffffff" after it only when the time
// has a fraction of a second; plus infinity is the string "never" and minus
// infinity the string "instant".

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <string>

#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

// The dateTime text of an ordinary (not special) time.
std::string dateTimeText(const boost::posix_time::ptime& time);

// Throws std::logic_error "Unexpected DateTime value not-a-date-time" for a
// not-a-date-time, and std::logic_error "Conversion failed to xmlrpc
// datetime.iso8601:" + the library's fault string if it rejects the text.
XmlRpcValue timeValue(const boost::posix_time::ptime& time);

// The inverse of timeValue. A value that is neither a dateTime nor "never" or
// "instant" raises ExXmlRpcFault.
boost::posix_time::ptime readTimeValue(const XmlRpcValue& value);

}  // namespace key
}  // namespace kelmar
