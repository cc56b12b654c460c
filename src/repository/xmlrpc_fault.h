#pragma once
// The exception every failing call into xmlrpc-c becomes: the library's
// fault code and fault text. Kept apart from the value handle and the env
// so that both can raise it without including each other.

#include <stdexcept>
#include <string>

namespace kelmar {
namespace key {

class ExXmlRpcFault : public std::runtime_error {
  public:
    ExXmlRpcFault(int code, const std::string& faultString)
        : std::runtime_error(faultString), code(code) {}
    const int code;
};

}  // namespace key
}  // namespace kelmar
