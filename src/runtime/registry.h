#pragma once
// Readers of the configuration store. The store is a registry-export text file
// (path in $TARVO_REGISTRY, default /etc/tarvo/registry.reg); key paths and
// value names compare without regard to letter case, and both registry views
// read the same store. A missing store, key or value is the system error
// ENOENT, as the registry reports it.

#include <cstdint>
#include <string>

namespace registry {

enum class Root { LocalMachine };

// Registry view argument: 1 = 32-bit, 2 or 3 = 64-bit, other = default.
constexpr int kView32 = 1;

// A string value (plain or expandable; %NAME% references expanded).
std::string getstr(Root root, const std::string& subKey, const std::string& valueName, int view);

// A 32-bit number. Returns 0 and sets `value` when read; returns the error
// code (ENOENT) and leaves `value` alone when the key or value is missing.
// A value of another type raises "RegGetValue invalid type of '<name>".
int lookup(Root root, const std::string& subKey, const std::string& valueName, uint32_t& value,
           int view);

// The raw bytes of a binary (hex:) value.
std::string getBlob(Root root, const std::string& subKey, const std::string& valueName, int view);

}  // namespace registry
