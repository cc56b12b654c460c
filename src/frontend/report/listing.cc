/*
 * Turns a read repository into a Listing: one description per installed key in load order, with
 * the history added only on request.
 */
#include "frontend/report/listing.h"

namespace report {

Listing listInstalled(const InstalledRepository& installed, bool withHistory) {
    Listing listing;
    listing.repository = installed.directory;
    for (const auto& key : installed.keys) {
        listing.keys.push_back(describeInstalledKey(*key, installed.registry.active));
    }
    if (withHistory) {
        listing.history = describeHistory(installed.registry.root);
    }
    listing.warnings = installed.warnings;
    return listing;
}

}  // namespace report
