#include "xml/trim.h"

#include <climits>
#include <cwctype>

#include <libxml/xmlstring.h>

#include "xml/parser_error.h"

namespace kelmar {
namespace xml {

namespace {

// How many raw bytes of undecodable text the error message shows.
constexpr std::size_t kShownBadBytes = 3;

// The code point at `pos` and its length in bytes; ParserError when the bytes
// there are not UTF-8.
int decodeAt(const std::string& text, std::size_t pos, int* length) {
    const std::size_t left = text.size() - pos;
    *length = left > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    const int codePoint =
        xmlGetUTF8Char(reinterpret_cast<const xmlChar*>(text.data() + pos), length);
    if (codePoint < 0 || *length <= 0) {
        throw ParserError("Invalid UTF8 data: " + text.substr(pos, kShownBadBytes));
    }
    return codePoint;
}

}  // namespace

std::string trim(const std::string& text) {
    std::size_t begin = std::string::npos;
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        int length = 0;
        const int codePoint = decodeAt(text, pos, &length);
        if (!std::iswspace(static_cast<std::wint_t>(codePoint))) {
            if (begin == std::string::npos) {
                begin = pos;
            }
            end = pos + length;
        }
        pos += length;
    }
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

}  // namespace xml
}  // namespace kelmar
