// The fast registry reader against xmlrpc-c's parser: whatever the fast
// reader accepts, xmlrpc-c must accept as well, giving the same value (the
// same serialisation, the same dateTime fields); and the check that builds
// nothing must accept exactly what the reader accepts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <xmlrpc-c/base.h>

#include "repository/registry_document.h"
#include "repository/serialized_registry.h"

namespace {

using kelmar::key::XmlRpcValue;

XmlRpcValue parseWithLibrary(const std::string& text) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><params><param>" + text +
        "</param></params></methodResponse>";
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value* result = nullptr;
    int faultCode = 0;
    const char* faultString = nullptr;
    xmlrpc_parse_response2(&env, xml.data(), xml.size(), &result, &faultCode, &faultString);
    const bool failed = env.fault_occurred || faultString != nullptr;
    xmlrpc_env_clean(&env);
    std::free(const_cast<char*>(faultString));
    if (failed) {
        std::abort();  // the fast reader took a text the library refuses
    }
    return XmlRpcValue::adopt(result);
}

// The library refuses to write years before 1970 as text.
std::string textOrFault(const XmlRpcValue& time) {
    try {
        return time.dateTimeText();
    } catch (const kelmar::key::ExXmlRpcFault& fault) {
        return std::string("fault: ") + fault.what();
    }
}

bool sameDateTimes(const XmlRpcValue& a, const XmlRpcValue& b) {
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case XMLRPC_TYPE_DATETIME: {
            xmlrpc_env env;
            xmlrpc_env_init(&env);
            xmlrpc_datetime first{}, second{};
            xmlrpc_read_datetime(&env, a.get(), &first);
            xmlrpc_read_datetime(&env, b.get(), &second);
            xmlrpc_env_clean(&env);
            return std::memcmp(&first, &second, sizeof first) == 0 &&
                   textOrFault(a) == textOrFault(b);
        }
        case XMLRPC_TYPE_STRUCT:
            for (std::size_t i = 0; i < a.memberCount(); ++i) {
                if (!sameDateTimes(a.memberAt(i).second, b.memberAt(i).second)) {
                    return false;
                }
            }
            return true;
        case XMLRPC_TYPE_ARRAY:
            for (std::size_t i = 0; i < a.itemCount(); ++i) {
                if (!sameDateTimes(a.itemAt(i), b.itemAt(i))) {
                    return false;
                }
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const XmlRpcValue fast = kelmar::key::parseSerializedRegistry(text);
    // The check without building must agree with the reading.
    if (kelmar::key::isSerializedRegistry(text) != bool(fast)) {
        std::abort();
    }
    if (!fast) {
        return 0;
    }
    const XmlRpcValue full = parseWithLibrary(text);
    if (kelmar::key::serializeRegistry(fast) != kelmar::key::serializeRegistry(full) ||
        !sameDateTimes(fast, full)) {
        std::abort();
    }
    return 0;
}
