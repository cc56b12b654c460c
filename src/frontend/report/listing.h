#pragma once
// What "--list" reports: every installed key and, when asked, the history
// of removed and replaced keys.

#include <optional>
#include <string>
#include <vector>

#include "frontend/report/history_description.h"
#include "frontend/report/installed_repository.h"
#include "frontend/report/key_description.h"

namespace report {

struct Listing {
    std::string repository;
    std::vector<KeyDescription> keys;
    // Present only when the history was asked for.
    std::optional<std::vector<HistoryDescription>> history;
    std::vector<std::string> warnings;
};

// The listing of `installed`, its keys in the repository's order.
Listing listInstalled(const InstalledRepository& installed, bool withHistory);

}  // namespace report
