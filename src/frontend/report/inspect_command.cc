#include "frontend/report/inspect_command.h"

#include <exception>
#include <memory>

#include "frontend/intake/key_data.h"
#include "frontend/params.h"
#include "frontend/report/inspection.h"
#include "frontend/report/installed_repository.h"
#include "frontend/report/json_form.h"
#include "frontend/report/report_output.h"
#include "frontend/report/text_form.h"
#include "key/key_readers.h"
#include "runtime/vexception.h"

namespace report {

namespace {

// The key compared with the installed ones; a repository that cannot be
// read (none configured, none yet, broken) leaves the key described alone.
Inspection inspect(const std::string& source, const kelmar::key::Key& key) {
    try {
        return inspectKey(source, key, readInstalledRepository());
    } catch (const vexception& failure) {
        return inspectKeyAlone(source, key, failure.message());
    } catch (const std::exception& failure) {
        return inspectKeyAlone(source, key, failure.what());
    }
}

}  // namespace

int runInspect(const Params& params) {
    params.check({"--source-file"}, {"--format"});
    const OutputFormat format = outputFormat(params);
    const std::string& source = params.get("--source-file");
    // The same steps as the install's, so that a source the install refuses
    // is refused here with the same message.
    const std::shared_ptr<kelmar::key::Key> key =
        kelmar::key::KeyReaders().readKey(RunTime::KeyData::readSource(source), "");
    const Inspection inspection = inspect(source, *key);
    if (format == OutputFormat::kJson) {
        printReport(jsonText(inspectionJson(inspection)), "report::runInspect");
    } else {
        printWarnings(inspection.warnings);
        printReport(inspectionText(inspection), "report::runInspect");
    }
    return 0;
}

}  // namespace report
