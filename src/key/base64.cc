#include "key/base64.h"

#include <exception>
#include <vector>

#include <xmlrpc-c/base64.hpp>

#include "key/exceptions.h"

namespace kelmar {
namespace key {

std::string decodeBase64(const std::string& text) {
    std::vector<unsigned char> bytes;
    try {
        bytes = xmlrpc_c::bytesFromBase64(text);
    } catch (const std::exception& error) {
        // The decoder's own error type is not one of the key library's; bad
        // Base64 in a key document makes the key invalid, with the decoder's
        // reason as the text.
        throw ExKeyNotValid(error.what());
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace key
}  // namespace kelmar
