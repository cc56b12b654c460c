#pragma once
// Whitespace trimming of UTF-8 text, as used when text and comment nodes are
// normalized. A code point is white space when iswspace says so.

#include <string>

namespace kelmar {
namespace xml {

// `text` without leading and trailing white space. Throws ParserError
// "Invalid UTF8 data: " + up to three raw bytes from the first position that
// does not decode.
std::string trim(const std::string& text);

}  // namespace xml
}  // namespace kelmar
