/*
 * Each carriage return is held back until the next byte shows whether it starts a pair: "a\r" then
 * "\nb" keeps "a\nb", while "a\rb" keeps "a\rb".
 */
#include "run/captured_output.h"

namespace kelmar {
namespace run {

void CapturedOutput::append(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (pendingCarriageReturn_) {
            pendingCarriageReturn_ = false;
            if (c != '\n') {
                keep('\r');
            }
        }
        if (c == '\r') {
            pendingCarriageReturn_ = true;
        } else {
            keep(c);
        }
    }
}

void CapturedOutput::finish() {
    if (pendingCarriageReturn_) {
        pendingCarriageReturn_ = false;
        keep('\r');
    }
}

void CapturedOutput::keep(char c) {
    // Bytes past the limit are dropped, and the capture is marked truncated.
    if (text_.size() < limit_) {
        text_ += c;
    } else {
        truncated_ = true;
    }
}

}  // namespace run
}  // namespace kelmar
