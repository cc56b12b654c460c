#include "runtime/visible_text.h"

#include <cstddef>
#include <cstdio>

namespace RunTime {

namespace {

// One character of UTF-8 text: its code point and length in bytes; length 0
// when the byte at the position starts no well-formed sequence.
struct Character {
    char32_t code = 0;
    std::size_t length = 0;
};

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The well-formed sequences, as Unicode lists them: the second byte's range
// depends on the first, which rules out overlong forms, surrogates and
// values above U+10FFFF.
Character characterAt(const std::string& text, std::size_t at) {
    const auto byteAt = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char first = byteAt(0);
    if (first < 0x80) {
        return {first, 1};
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t code = 0;
    if (inRange(first, 0xC2, 0xDF)) {
        length = 2;
        code = first & 0x1F;
    } else if (inRange(first, 0xE0, 0xEF)) {
        length = 3;
        code = first & 0x0F;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (inRange(first, 0xF0, 0xF4)) {
        length = 4;
        code = first & 0x07;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(i);
        if (!inRange(next, i == 1 ? low : 0x80, i == 1 ? high : 0xBF)) {
            return {};
        }
        code = (code << 6) | (next & 0x3F);
    }
    return {code, length};
}

bool isC0OrDelete(char32_t code) {
    return code < 0x20 || code == 0x7F;
}

// The code points above ASCII that are written as escapes: those that
// terminals act on (C1), that reorder what is shown (bidirectional
// controls), or that start a new line in some viewers.
bool isInvisible(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void appendByte(std::string& out, unsigned char byte) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

void appendCodePoint(std::string& out, char32_t code, const char* format) {
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, format, static_cast<unsigned>(code));
    out += escaped;
}

std::string escaped(const std::string& text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const Character c = characterAt(text, at);
        if (c.length == 0) {
            appendByte(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (isC0OrDelete(c.code) && !(keepLines && (c.code == '\n' || c.code == '\t'))) {
            appendByte(out, static_cast<unsigned char>(c.code));
        } else if (isInvisible(c.code)) {
            appendCodePoint(out, c.code, "\\u%04X");
        } else {
            out.append(text, at, c.length);
        }
        at += c.length;
    }
    return out;
}

}  // namespace

std::string visibleText(const std::string& text) {
    return escaped(text, false);
}

std::string visibleLines(const std::string& text) {
    return escaped(text, true);
}

std::string escapeInvisibleInJson(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    std::size_t at = 0;
    while (at < json.size()) {
        const Character c = characterAt(json, at);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        if (c.length != 0 && (c.code == 0x7F || isInvisible(c.code))) {
            appendCodePoint(out, c.code, "\\u%04x");
        } else {
            out.append(json, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace RunTime
