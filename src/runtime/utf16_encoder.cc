/*
 * Converts UTF-8 to UTF-16LE one code point at a time. decodeAt reads the lead byte through
 * sequenceLength, gathers the continuation bytes, and checks the result with isValidScalar.
 * appendCodePoint then writes one or two 16-bit units, each low byte first. Any malformed byte
 * yields U+FFFD and advances one byte, so the loop always moves forward.
 */
#include "runtime/utf16_encoder.h"

#include <cstdint>

namespace {

constexpr uint32_t kReplacement = 0xfffd;

void appendUnit(std::string& out, uint32_t unit) {
    out += static_cast<char>(unit & 0xff);
    out += static_cast<char>((unit >> 8) & 0xff);
}

void appendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x10000) {
        appendUnit(out, cp);
        return;
    }
    // Above the BMP a surrogate pair is written. For U+1F600, cp becomes 0xF600, so the units are
    // 0xD800+0x3D=0xD83D and 0xDC00+0x200=0xDE00.
    cp -= 0x10000;
    appendUnit(out, 0xd800 + (cp >> 10));
    appendUnit(out, 0xdc00 + (cp & 0x3ff));
}

// Length of the sequence that `lead` starts and the bits it contributes; 0
// when `lead` cannot start a sequence.
int sequenceLength(unsigned char lead, uint32_t& bits) {
    if (lead < 0x80) {
        bits = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        bits = lead & 0x1f;
        return 2;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        bits = lead & 0x0f;
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        bits = lead & 0x07;
        return 4;
    }
    return 0;
}

bool isValidScalar(uint32_t cp, int length) {
    // Indexed by sequence length, so an overlong form fails its minimum: for example, E0 80 80
    // decodes to 0, which is below 0x800.
    static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    return cp >= kMinimum[length] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
}

// Decodes one code point at `pos`, advancing it; malformed input yields
// U+FFFD and advances by one byte.
uint32_t decodeAt(const std::string& in, size_t& pos) {
    uint32_t cp = 0;
    int length = sequenceLength(static_cast<unsigned char>(in[pos]), cp);
    if (length == 0 || pos + length > in.size()) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(in[pos + i]);
        if ((c & 0xc0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3f);
    }
    if (!isValidScalar(cp, length)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return cp;
}

}  // namespace

std::string utf8ToUtf16le(const std::string& utf8) {
    std::string out;
    // Each input byte yields at most two output bytes, so this reservation is never exceeded.
    out.reserve(utf8.size() * 2);
    for (size_t pos = 0; pos < utf8.size();) {
        appendCodePoint(out, decodeAt(utf8, pos));
    }
    return out;
}
