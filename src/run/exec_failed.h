#pragma once
// The failure of a program run by exec: the command line that was run, its
// exit status and everything it wrote to standard output, in one report text.
// Callers keep copies of it (the handler runner collects them under shared
// ownership), so it is an ordinary copyable value.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelmar {
namespace run {

struct ExecFailed : std::runtime_error {
    // Builds `text`: the message, then "\nExit code: <n>\n" when there is an
    // exit code, then the sections "Output: " and "Debugging output: " for the
    // non-empty ones, each started on a fresh line.
    ExecFailed(const std::string& message, bool hasExitCode, int32_t exitCode,
               const std::string& output, const std::string& debuggingOutput);

    // The full report, not only the message the runtime_error part holds.
    const char* what() const noexcept override { return text.c_str(); }

    std::string text;
    bool hasExitCode;
    int32_t exitCode;
    std::string output;
    std::string debuggingOutput;
};

}  // namespace run
}  // namespace kelmar
