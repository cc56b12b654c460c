#pragma once
// The panel's key repository: the repository in the directory that the
// product configuration names. It adds no behaviour of its own.

#include "repository/repository.h"

namespace RunTime {

class TarvoRepository : public kelmar::key::Repository {
  public:
    // Opens getRepositoryPath(); `validate` checks the "info" file first.
    explicit TarvoRepository(bool validate);
    // The same, opened for the install or removal that follows (see
    // Repository::ForChange).
    TarvoRepository(bool validate, const ForChange& options);
};

}  // namespace RunTime
