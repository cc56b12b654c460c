/*
 * Holds what the report commands share: reading --format, writing the report to standard output,
 * and writing the warnings to standard error. A failure to write standard output raises unless the
 * pipe was closed; a failure to write standard error is dropped.
 */
#include "frontend/report/report_output.h"

#include <unistd.h>

#include <cerrno>

#include "frontend/params.h"
#include "runtime/console_output.h"
#include "runtime/event_log.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"
#include "runtime/vexception.h"
#include "runtime/visible_text.h"

namespace report {

namespace {

const char kFormat[] = "--format";

}  // namespace

OutputFormat outputFormat(const Params& params) {
    if (!params.has(kFormat)) {
        return OutputFormat::kText;
    }
    const std::string& value = params.get(kFormat);
    if (value == "text") {
        return OutputFormat::kText;
    }
    if (value == "json") {
        return OutputFormat::kJson;
    }
    // Any other value, including an empty one, raises instead of falling back to text.
    throw vexception(
        "Invalid value \"" + value + "\" of parameter " + kFormat + ". Possible values: text, json",
        "", "report::outputFormat", __LINE__);
}

void printReport(const std::string& text, const char* label) {
    const int error = RunTime::writeStandardOutput(text);
    // The return value is an errno value, 0 on success. EPIPE, a reader that closed the pipe, ends
    // quietly like success.
    if (error != 0 && error != EPIPE) {
        throwSystemError(error, "Unable to write to file", label, __LINE__);
    }
}

void printWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        // A warning names a file of the repository and says what is wrong
        // with its text, both as the file has them.
        const std::string line =
            executableName() + ": warning: " + RunTime::visibleText(warning) + "\n";
        (void)RunTime::file_io::writeAll(STDERR_FILENO, line);
    }
}

}  // namespace report
