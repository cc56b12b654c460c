#pragma once
// Standard-alphabet Base64 decoding of binary key properties.

#include <string>

namespace kelmar {
namespace key {

// Decodes `text` (line breaks allowed) into raw bytes. Text that is not
// Base64 throws ExKeyNotValid "Bad Base64 data: " + the decoder's reason.
std::string decodeBase64(const std::string& text);

}  // namespace key
}  // namespace kelmar
