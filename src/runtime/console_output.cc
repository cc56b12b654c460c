#include "runtime/console_output.h"

#include <cstdio>

void writeConsole(bool& started, const std::string& text) noexcept {
    if (started) {
        std::fputc('\n', stdout);
    } else {
        started = true;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
