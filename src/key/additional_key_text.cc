#include "key/additional_key_text.h"

#include <cctype>
#include <string_view>

#include "key/exceptions.h"

namespace kelmar {
namespace key {

namespace {

constexpr const char* kInvalidKeyData = "Unable to load key. Invalid key data.";
constexpr std::size_t kHexPrefixLength = 50;

bool isHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Only the ASCII white space characters: a locale must not widen what counts.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool hasHexPrefix(const std::string& data) {
    if (data.size() < kHexPrefixLength || data.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < kHexPrefixLength; ++i) {
        if (!isHexDigit(data[i])) {
            return false;
        }
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string hexDigitsOf(const std::string& data) {
    std::string digits;
    digits.reserve(data.size());
    for (char c : data) {
        if (isAsciiSpace(c)) {
            continue;
        }
        if (!isHexDigit(c)) {
            throw ExKeyNotValid(kInvalidKeyData);
        }
        digits += c;
    }
    return digits;
}

// The text between the delimiter lines, ending with the line feed that starts
// the closing delimiter line. A view into `data`: the lines are cut from it
// directly, without a copy of the body or of each line.
std::string_view bodyOf(const std::string& data) {
    std::size_t open = data.find("--\n");
    if (open == std::string::npos) {
        throw ExKeyNotValid(kInvalidKeyData);
    }
    std::size_t begin = open + 3;
    std::size_t close = data.find("\n--", begin);
    if (close == std::string::npos) {
        throw ExKeyNotValid(kInvalidKeyData);
    }
    return std::string_view(data).substr(begin, close + 1 - begin);
}

AdditionalKeyLine splitLine(std::string_view line) {
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        throw ExKeyNotValid(kInvalidKeyData);
    }
    return {std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))};
}

}  // namespace

bool looksLikeAdditionalKey(const std::string& data) {
    return data.find(kAdditionalKeyMarker) != std::string::npos || hasHexPrefix(data);
}

bool hasLineForm(const std::string& data) {
    return data.find("--\n") != std::string::npos;
}

std::string decodeHexForm(const std::string& data) {
    std::string digits = hexDigitsOf(data);
    if (digits.size() % 2 != 0) {
        throw ExKeyNotValid(kInvalidKeyData);
    }
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes += static_cast<char>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1]));
    }
    return bytes;
}

std::vector<AdditionalKeyLine> readAdditionalKeyLines(const std::string& data) {
    const std::string_view body = bodyOf(data);
    std::vector<AdditionalKeyLine> lines;
    // The body ends with a line feed, so every line is terminated by one.
    std::size_t begin = 0;
    while (begin < body.size()) {
        std::size_t end = body.find('\n', begin);
        const std::string_view line = body.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line[0] == '#') {
            continue;
        }
        lines.push_back(splitLine(line));
    }
    return lines;
}

}  // namespace key
}  // namespace kelmar
