#include "frontend/report/installed_repository.h"

#include "frontend/configuration.h"
#include "repository/repository.h"

namespace report {

InstalledRepository readInstalledRepository() {
    InstalledRepository installed;
    installed.directory = getRepositoryPath();
    const kelmar::key::Repository repository(installed.directory, true, &installed.warnings);
    installed.keys = repository.keys();
    installed.registry = repository.registry();
    return installed;
}

}  // namespace report
