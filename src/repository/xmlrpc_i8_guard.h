#pragma once
// xmlrpc-c 1.33 crashes (a format string with a missing argument) when it
// reports an <i8> element whose text is not a 64-bit integer. Registry files
// are outside input, so such texts are found first and reported as the
// parse fault the library means to give.

#include <string>

namespace kelmar {
namespace key {

// Throws ExXmlRpcFault (XMLRPC_PARSE_ERROR) when `xml` holds an <i8> or
// <ex:i8> element whose text the library would fail to convert.
void rejectUnconvertibleI8(const std::string& xml);

}  // namespace key
}  // namespace kelmar
