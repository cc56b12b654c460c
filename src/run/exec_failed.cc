/*
 * Builds the whole report text of ExecFailed once, at construction, so what() returns it without
 * building anything; the runtime_error base keeps only the message.
 */
#include "run/exec_failed.h"

namespace kelmar {
namespace run {
namespace {

// A section starts the text, or a new line of it.
void appendSection(std::string& text, const std::string& section) {
    // The exit-code line already ends in a newline, so no empty line is added before the next
    // section; after a bare message one newline is added, e.g. "x failed\nOutput: ...".
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += section;
}

std::string reportText(const std::string& message, bool hasExitCode, int32_t exitCode,
                       const std::string& output, const std::string& debuggingOutput) {
    std::string text = message;
    if (hasExitCode) {
        text += "\nExit code: " + std::to_string(exitCode) + "\n";
    }
    if (!output.empty()) {
        appendSection(text, "Output: " + output);
    }
    if (!debuggingOutput.empty()) {
        appendSection(text, "Debugging output: " + debuggingOutput);
    }
    return text;
}

}  // namespace

ExecFailed::ExecFailed(const std::string& message, bool hasExitCode, int32_t exitCode,
                       const std::string& output, const std::string& debuggingOutput)
    : std::runtime_error(message),
      text(reportText(message, hasExitCode, exitCode, output, debuggingOutput)),
      hasExitCode(hasExitCode),
      exitCode(exitCode),
      output(output),
      debuggingOutput(debuggingOutput) {}

}  // namespace run
}  // namespace kelmar
