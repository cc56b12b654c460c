#pragma once
// xmlrpc-c's own reading of a registry text: the reference the registry
// tests hold the program's reader and writer to.

#include <gtest/gtest.h>
#include <xmlrpc-c/base.h>

#include <cstdlib>
#include <string>

#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {
namespace testing {

// The value xmlrpc-c's response parser makes of `text` (a registry text,
// wrapped as the one parameter of a response); a failure is a test failure.
inline XmlRpcValue libraryParse(const std::string& text) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><params><param>" + text +
        "</param></params></methodResponse>";
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value* result = nullptr;
    int faultCode = 0;
    const char* faultString = nullptr;
    xmlrpc_parse_response2(&env, xml.data(), xml.size(), &result, &faultCode, &faultString);
    EXPECT_FALSE(env.fault_occurred) << (env.fault_string ? env.fault_string : "") << "\n" << text;
    EXPECT_EQ(faultString, nullptr) << text;
    xmlrpc_env_clean(&env);
    std::free(const_cast<char*>(faultString));
    return XmlRpcValue::adopt(result);
}

}  // namespace testing
}  // namespace key
}  // namespace kelmar
