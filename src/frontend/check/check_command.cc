#include "frontend/check/check_command.h"

#include <unistd.h>

#include <cerrno>

#include "frontend/check/health_check.h"
#include "frontend/check/report_output.h"
#include "frontend/params.h"
#include "runtime/console_output.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"
#include "runtime/vexception.h"

namespace {

const char kFormat[] = "--format";
const char kExpiresWithin[] = "--expires-within";

[[noreturn]] void badValue(const std::string& name, const std::string& value,
                           const std::string& expected) {
    throw vexception("Invalid value '" + value + "' of " + name + ": " + expected, "", "runCheck",
                     __LINE__);
}

bool wantsJson(const Params& params) {
    if (!params.has(kFormat)) {
        return false;
    }
    const std::string& format = params.get(kFormat);
    if (format != "text" && format != "json") {
        badValue(kFormat, format, "text or json");
    }
    return format == "json";
}

// A count of days: decimal digits only, so that "-1", "+3" and "1e3" are
// refused rather than read as something else.
std::optional<unsigned long> expiryDays(const Params& params) {
    if (!params.has(kExpiresWithin)) {
        return std::nullopt;
    }
    const std::string& value = params.get(kExpiresWithin);
    const char kExpected[] = "a number of days, 0 or more";
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        badValue(kExpiresWithin, value, kExpected);
    }
    return std::stoul(value);
}

void printResult(const std::string& text) {
    // A reader that went away counts as written, as for the other
    // commands; the exit code still says whether the check passed.
    const int error = RunTime::writeStandardOutput(text);
    if (error != 0 && error != EPIPE) {
        throwSystemError(error, "Unable to write to file", "runCheck", __LINE__);
    }
}

void printNotes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) {
        // Standard error is the person's, not the result's: a failure to
        // write it changes nothing.
        RunTime::file_io::writeAll(STDERR_FILENO, "corvent: " + note + "\n");
    }
}

}  // namespace

int runCheck(const Params& params) {
    params.check({}, {kFormat, kExpiresWithin});
    const bool json = wantsJson(params);
    check::CheckOptions options;
    options.expiresWithinDays = expiryDays(params);
    options.today = boost::gregorian::day_clock::local_day();
    const check::HealthReport report = check::checkInstallation(options);
    printNotes(report.notes);
    printResult(json ? check::renderJson(report) : check::renderText(report));
    return report.healthy() ? 0 : 1;
}
