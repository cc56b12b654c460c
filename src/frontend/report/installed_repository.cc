#include "frontend/report/installed_repository.h"

#include <stdexcept>

#include "frontend/configuration.h"
#include "repository/registry_document.h"
#include "repository/repository.h"
#include "repository/repository_files.h"

namespace report {

namespace key = kelmar::key;

InstalledRepository readInstalledRepository() {
    InstalledRepository installed;
    installed.directory = getRepositoryPath();
    try {
        const key::Repository repository(installed.directory, true, &installed.warnings,
                                         key::Repository::ReadOnly());
        installed.keys = repository.keys();
        installed.registry = repository.registry();
    } catch (const key::ExRepositoryRequiresWrite&) {
        // Which state counts, the one before the change or the one after,
        // only the writing load decides; a report of either could be wrong.
        throw std::runtime_error(
            "Cannot read the repository " + installed.directory +
            " as it stands: a change of it is under way or was interrupted (" +
            key::repository_files::intentPath(installed.directory) +
            " records it). The next install or removal finishes or undoes it; try again after "
            "that.");
    }
    return installed;
}

}  // namespace report
