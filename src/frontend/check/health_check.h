#pragma once
// The whole health check: the configuration, then the repository it names
// (folder, "info", folders, lock file, interrupted changes and temporary
// files, "registry.xml" against the keys, duplicates, handlers), then, when
// asked, the keys' expiry dates.
//
// The repository is read under the shared lock when that can be had, so no
// command changes it meanwhile; nothing is created, written or repaired.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "frontend/check/problem.h"
#include "key/date.h"

namespace check {

struct CheckOptions {
    // Report keys that expire at most this many days after `today` (and
    // those expired already); no expiry check when absent.
    std::optional<unsigned long> expiresWithinDays;
    kelmar::key::Date today;
    // How long another process may hold the repository lock before the
    // check reads without it (and reports so).
    std::chrono::milliseconds lockWait{5000};
};

struct HealthReport {
    std::string store;                      // the configuration store read
    std::optional<std::string> repository;  // when the configuration names one
    Problems problems;
    // Remarks for the person running the check that are no problem of the
    // installation (it could not take the lock, say); for standard error.
    std::vector<std::string> notes;

    bool healthy() const { return problems.empty(); }
};

HealthReport checkInstallation(const CheckOptions& options);

}  // namespace check
