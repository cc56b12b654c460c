#pragma once
// Whitespace trimming of UTF-8 text, as used when text and comment nodes are
// normalized. A code point is white space when iswspace says so.

#include <cstddef>
#include <string>

namespace kelmar {
namespace xml {

// `text` without leading and trailing white space. Throws ParserError
// "Invalid UTF8 data: " + up to three raw bytes from the first position that
// does not decode.
std::string trim(const std::string& text);

// Where trim(std::string(text, size)) starts and ends within `text`, without
// copying it: [*begin, *end); both are 0 for text that is all white space.
// Throws as trim does.
void trimBounds(const char* text, std::size_t size, std::size_t* begin, std::size_t* end);

}  // namespace xml
}  // namespace kelmar
