#pragma once
// The configuration part of the health check: the store the program reads
// its settings from, and the product root it names, whose
// "admin/repository" folder is the key repository.

#include <optional>
#include <string>

#include "frontend/check/problem.h"

namespace check {

struct Configuration {
    std::string store;                      // the store file read
    std::optional<std::string> repository;  // when the product root is usable
};

// Reads the store and "PRODUCT_ROOT_D" as every command does and appends a
// problem for each thing that would stop them: a store that cannot be read
// or parsed, a missing value or one of another type, a Windows path carried
// over from another installation, a relative path, a root that is not a
// folder. The repository folder is known only when none of these is found.
Configuration checkConfiguration(Problems& problems);

// True for a value written for Windows: a drive letter ("C:\...", "c:/...")
// or a network share ("\\server\share").
bool isWindowsPath(const std::string& value);

}  // namespace check
