#pragma once
// The product's configuration: the one registry key the program reads, and the
// folders derived from the product root ("PRODUCT_ROOT_D"). Every path below
// the root is computed anew on each call, so an edited store takes effect
// without restarting anything.

#include <cstdint>
#include <string>

#include "runtime/registry.h"

namespace RunTime {

// Where the configuration lives: HKLM, this sub-key, the 32-bit view.
constexpr registry::Root kConfigRoot = registry::Root::LocalMachine;
constexpr const char* kConfigKey = "SOFTWARE\\Tarvo\\ZRA Config\\Config";
constexpr int kConfigView = registry::kView32;

constexpr const char* kProductRootValue = "PRODUCT_ROOT_D";

// A string value of the configuration key (registry::getstr; raises when the
// key or value is missing or has another type).
std::string configString(const std::string& valueName);

// A 32-bit number of the configuration key (registry::lookup): 0 and `value`
// set when read; the errno (ENOENT when missing) and `value` untouched
// otherwise. A value of another type raises.
int configNumber(const std::string& valueName, uint32_t& value);

// "HandlerTimeout": how many seconds a product handler program may run
// before it is killed. 0, the default, means no limit; so does a value or a
// store that is missing. A value of another type raises as configNumber does.
uint32_t handlerTimeoutSeconds();

// "LockTimeout": how many seconds a command waits for the repository lock
// before it gives up with the lock's "locked" error. 0, the default, means it
// waits until the lock is granted; so does a value or a store that is
// missing. A value of another type raises as configNumber does.
uint32_t lockTimeoutSeconds();

// The normalised "PRODUCT_ROOT_D" ("/"-separated; "." and ".." resolved).
// Raises as registry::getstr does when the key or the value is missing.
std::string productRoot();

// `root` and `relative` joined with exactly one "/" between them (leading
// separators of `relative` are dropped). Raises "PathAllocCombine(...) failed"
// when the result is too long to be a path.
std::string joinBelowRoot(const std::string& root, const std::string& relative);

// productRoot() + "/admin/logs": the folder of the daily debug log.
std::string logFolder();

// productRoot() + "/etc/crashdumps": the default crash-dump folder.
std::string crashDumpFolder();

}  // namespace RunTime
