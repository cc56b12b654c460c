/*
 * Reads the product's configuration key through the registry readers and derives the timeouts and
 * product folders from it. Nothing is cached here, and the registry readers reread the store file
 * on each call.
 */
#include "runtime/product_config.h"

#include "runtime/root_path.h"

namespace RunTime {

std::string configString(const std::string& valueName) {
    return registry::getstr(kConfigRoot, kConfigKey, valueName, kConfigView);
}

int configNumber(const std::string& valueName, uint32_t& value) {
    return registry::lookup(kConfigRoot, kConfigKey, valueName, value, kConfigView);
}

uint32_t handlerTimeoutSeconds() {
    uint32_t seconds = 0;
    // A failed lookup returns nonzero, and the ternary still yields 0, so a missing value or store
    // means no limit rather than an error.
    return configNumber("HandlerTimeout", seconds) == 0 ? seconds : 0;
}

uint32_t lockTimeoutSeconds() {
    uint32_t seconds = 0;
    return configNumber("LockTimeout", seconds) == 0 ? seconds : 0;
}

std::string productRoot() {
    return normaliseRootPath(configString(kProductRootValue));
}

std::string joinBelowRoot(const std::string& root, const std::string& relative) {
    return combinePath(root, relative);
}

std::string logFolder() {
    return joinBelowRoot(productRoot(), "/admin/logs");
}

std::string crashDumpFolder() {
    return joinBelowRoot(productRoot(), "/etc/crashdumps");
}

}  // namespace RunTime
