#pragma once
// Orders UTF-8 strings as their UTF-16 forms compare code unit by code unit.
// The parameter map of a command iterates its names in that order, which
// decides which of several unexpected parameters is reported; it differs from
// byte order only where characters beyond U+FFFF meet U+E000..U+FFFF.

#include <string>

struct Utf16Less {
    bool operator()(const std::string& left, const std::string& right) const;
};
