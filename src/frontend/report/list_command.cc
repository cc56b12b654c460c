/*
 * Runs the list command: it checks the parameters, reads the repository, builds the listing and
 * prints it as text or as JSON.
 */
#include "frontend/report/list_command.h"

#include "frontend/params.h"
#include "frontend/report/installed_repository.h"
#include "frontend/report/json_form.h"
#include "frontend/report/listing.h"
#include "frontend/report/report_output.h"
#include "frontend/report/text_form.h"

namespace report {

int runList(const Params& params) {
    params.check({}, {"--format", "--history"});
    // The format is read before the repository, so a bad --format value fails without the
    // repository being read.
    const OutputFormat format = outputFormat(params);
    // Present counts, whatever its value, as for the other switches.
    const bool withHistory = params.has("--history");
    const Listing listing = listInstalled(readInstalledRepository(), withHistory);
    if (format == OutputFormat::kJson) {
        printReport(jsonText(listingJson(listing)), "report::runList");
    } else {
        // In text form the warnings go to standard error ahead of the table; the JSON document
        // carries them itself.
        printWarnings(listing.warnings);
        printReport(listingText(listing), "report::runList");
    }
    return 0;
}

}  // namespace report
