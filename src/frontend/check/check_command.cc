#include "frontend/check/check_command.h"

#include <optional>
#include <string>

#include "frontend/check/health_check.h"
#include "frontend/check/report_output.h"
#include "frontend/params.h"
#include "frontend/report/report_output.h"
#include "runtime/vexception.h"

namespace {

const char kExpiresWithin[] = "--expires-within";

// A count of days: decimal digits only, so that "-1", "+3" and "1e3" are
// refused rather than read as something else. The same words as a bad
// "--format" of the report commands.
std::optional<unsigned long> expiryDays(const Params& params) {
    if (!params.has(kExpiresWithin)) {
        return std::nullopt;
    }
    const std::string& value = params.get(kExpiresWithin);
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        throw vexception("Invalid value \"" + value + "\" of parameter " + kExpiresWithin +
                             ". Possible values: a number of days from 0 to 999999999",
                         "", "runCheck", __LINE__);
    }
    return std::stoul(value);
}

}  // namespace

int runCheck(const Params& params) {
    params.check({}, {"--format", kExpiresWithin});
    const bool json = report::outputFormat(params) == report::OutputFormat::kJson;
    check::CheckOptions options;
    options.expiresWithinDays = expiryDays(params);
    options.today = boost::gregorian::day_clock::local_day();
    const check::HealthReport health = check::checkInstallation(options);
    report::printWarnings(health.notes);
    report::printReport(json ? check::renderJson(health) : check::renderText(health), "runCheck");
    return health.healthy() ? 0 : 1;
}
