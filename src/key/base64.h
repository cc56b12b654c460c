#pragma once
// Standard-alphabet Base64 decoding of binary key properties.

#include <string>

namespace kelmar {
namespace key {

// Decodes `text` (line breaks allowed) into raw bytes. Text that is not
// Base64 throws ExKeyNotValid with the decoder's reason, for instance
// "Contains non-base64 character with ASCII code 0x21".
std::string decodeBase64(const std::string& text);

}  // namespace key
}  // namespace kelmar
