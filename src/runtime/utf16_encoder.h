#pragma once
// UTF-8 to UTF-16 little-endian, for the few files whose format stores UTF-16
// text (the daily debug log). The program itself carries UTF-8 everywhere.

#include <string>

// The UTF-16LE bytes of `utf8`. A byte that does not start a well-formed
// sequence (overlong forms, surrogates and values above U+10FFFF included)
// becomes U+FFFD, so a log line is never dropped for its text.
std::string utf8ToUtf16le(const std::string& utf8);
