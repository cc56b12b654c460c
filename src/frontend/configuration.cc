/*
 * Derives the repository path from the configured product root anew on each call.
 */
#include "frontend/configuration.h"

#include "runtime/product_config.h"
#include "runtime/root_path.h"

std::string getRepositoryPath() {
    return RunTime::combinePath(RunTime::productRoot(), "/admin/repository");
}
