#include "frontend/utf16_less.h"

#include <cstdint>

namespace {

const uint32_t kMalformed = 0x80000000;

// Decodes one UTF-8 sequence at `i` and advances past it. A byte that does not
// start a well-formed sequence stands for itself, mapped above every character
// so that the order stays total.
uint32_t decode(const std::string& s, size_t& i) {
    unsigned char lead = static_cast<unsigned char>(s[i]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 1) {
        ++i;
        return lead;
    }
    uint32_t cp = length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; k < length; ++k) {
        unsigned char next = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
        if ((next & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (length == 0) {
        ++i;
        return kMalformed | lead;
    }
    i += length;
    return cp;
}

// A key whose numeric order is the order of the character's UTF-16 units:
// supplementary characters (lead surrogates D800..DBFF) sort between U+D7FF
// and U+E000.
uint32_t utf16Rank(uint32_t cp) {
    if (cp & kMalformed) {
        return cp;  // after everything else
    }
    if (cp < 0xD800) {
        return cp;
    }
    if (cp >= 0x10000 && cp < 0x110000) {
        return 0xD800 + (cp - 0x10000);
    }
    if (cp < 0x10000) {
        return cp + 0x100000;
    }
    return cp + 0x200000;  // beyond Unicode, still in order
}

}  // namespace

bool Utf16Less::operator()(const std::string& left, const std::string& right) const {
    size_t i = 0;
    size_t j = 0;
    while (i < left.size() && j < right.size()) {
        uint32_t a = utf16Rank(decode(left, i));
        uint32_t b = utf16Rank(decode(right, j));
        if (a != b) {
            return a < b;
        }
    }
    if (i != left.size() || j != right.size()) {
        return i == left.size();
    }
    // Equal ranks from different bytes (overlong forms): bytes decide, so
    // that distinct names never merge.
    return left < right;
}
