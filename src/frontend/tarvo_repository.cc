#include "frontend/tarvo_repository.h"

#include "frontend/configuration.h"

namespace RunTime {

TarvoRepository::TarvoRepository(bool validate)
    : kelmar::key::Repository(getRepositoryPath(), validate) {}

}  // namespace RunTime
