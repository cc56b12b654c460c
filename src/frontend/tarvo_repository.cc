/*
 * Both constructors hand getRepositoryPath() to the kelmar::key::Repository base; the second also
 * passes null and the ForChange options.
 */
#include "frontend/tarvo_repository.h"

#include "frontend/configuration.h"

namespace RunTime {

TarvoRepository::TarvoRepository(bool validate)
    : kelmar::key::Repository(getRepositoryPath(), validate) {}

TarvoRepository::TarvoRepository(bool validate, const ForChange& options)
    : kelmar::key::Repository(getRepositoryPath(), validate, nullptr, options) {}

}  // namespace RunTime
