// Feeds arbitrary argument vectors (NUL-separated in the input) to the
// parameter map, its checks and the command-line masking. Parameter errors
// are vexceptions and expected; anything else is a finding. Two properties
// are checked on every input: quoting then splitting gives back every
// argument after the program path, and a masked line never contains the
// value of an argument whose name marks it as a password.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/mask_command_line.h"
#include "frontend/params.h"
#include "runtime/command_line.h"
#include "runtime/vexception.h"

namespace {

std::vector<std::string> argumentsOf(const std::string& bytes) {
    std::vector<std::string> arguments{"corvent"};
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        arguments.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

void checkRoundTrip(const std::vector<std::string>& arguments, const std::string& line) {
    std::vector<std::string> split = splitCommandLine(line);
    if (split.size() != arguments.size()) {
        std::abort();
    }
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (split[i] != arguments[i]) {
            std::abort();
        }
    }
}

// A long, distinctive secret must not survive masking. Short values are
// skipped: they may occur elsewhere in the line by chance.
void checkSecretsMasked(const std::vector<std::string>& arguments, const std::string& masked) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        std::string name = argument.substr(0, equals);
        std::string value = argument.substr(equals + 1);
        bool secret =
            name.find("password") != std::string::npos || name.find("pwd") != std::string::npos;
        if (secret && value.size() >= 12 && name.find(value) == std::string::npos &&
            value.find_first_of("=\"\\ \t") == std::string::npos &&
            masked.find(value) != std::string::npos) {
            bool elsewhere = false;
            for (size_t j = 1; j < arguments.size(); ++j) {
                elsewhere |= j != i && arguments[j].find(value) != std::string::npos;
            }
            if (!elsewhere) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments =
        argumentsOf(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    try {
        Params params(static_cast<int>(argv.size()) - 1, argv.data() + 1);
        params.check({"--source-file"}, {"--nobackup", "--cleanup", "--norestart", "--noevent"});
        (void)params.get("--source-file");
    } catch (const vexception&) {
    }
    std::string line = joinCommandLine(static_cast<int>(argv.size()), argv.data());
    checkRoundTrip(arguments, line);
    std::string masked = maskCommandLine(line);
    checkSecretsMasked(arguments, masked);
    return 0;
}
