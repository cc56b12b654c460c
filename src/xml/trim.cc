#include "xml/trim.h"

#include <algorithm>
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
int decodeAt(const char* text, std::size_t size, std::size_t pos, int* length) {
    const std::size_t left = size - pos;
    *length = left > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    const int codePoint = xmlGetUTF8Char(reinterpret_cast<const xmlChar*>(text + pos), length);
    if (codePoint < 0 || *length <= 0) {
        throw ParserError("Invalid UTF8 data: " +
                          std::string(text + pos, std::min(left, kShownBadBytes)));
    }
    return codePoint;
}

// Printable ASCII other than the space is white space in no locale; it is
// most of every key document's text, and skips the decoder and iswspace.
bool isPrintableAscii(char c) {
    return c > 0x20 && c < 0x7f;
}

}  // namespace

void trimBounds(const char* text, std::size_t size, std::size_t* begin, std::size_t* end) {
    std::size_t first = std::string::npos;
    std::size_t last = 0;
    std::size_t pos = 0;
    while (pos < size) {
        if (isPrintableAscii(text[pos])) {
            // A run of it at once: only where the run ends matters.
            if (first == std::string::npos) {
                first = pos;
            }
            do {
                ++pos;
            } while (pos < size && isPrintableAscii(text[pos]));
            last = pos;
            continue;
        }
        int length = 0;
        const int codePoint = decodeAt(text, size, pos, &length);
        if (!std::iswspace(static_cast<std::wint_t>(codePoint))) {
            if (first == std::string::npos) {
                first = pos;
            }
            last = pos + length;
        }
        pos += length;
    }
    *begin = first == std::string::npos ? 0 : first;
    *end = first == std::string::npos ? 0 : last;
}

std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    trimBounds(text.data(), text.size(), &begin, &end);
    return text.substr(begin, end - begin);
}

}  // namespace xml
}  // namespace kelmar
