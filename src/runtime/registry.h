#pragma once
// Readers of the configuration store. The store is a registry-export text file
// (path in $TARVO_REGISTRY, default /etc/tarvo/registry.reg), read afresh on
// every call so that edits take effect at once; key paths and value names
// compare without regard to letter case, and both registry views read the same
// store. A missing store, key or value is the system error ENOENT, as the
// registry reports it; a store that cannot be read gives its own errno
// (EACCES: VAccessDeniedException). A store that cannot be parsed raises
// registry::RegistryFormatError (a vexception naming the file and the line),
// with a context record of the reader that hit it.

#include <cstdint>
#include <string>

namespace registry {

enum class Root { LocalMachine };

// Registry view argument: 1 = 32-bit, 2 or 3 = 64-bit, other = default.
constexpr int kView32 = 1;

// The store file: $TARVO_REGISTRY when it is set and not empty, else
// /etc/tarvo/registry.reg.
std::string storePath();

// A string value (plain or expandable; %NAME% references expanded).
// Missing or unreadable: system error "lookup subKey=<subKey> value=<name>"
// (label "registry::getstr"). Another type: "RegGetValue invalid type of
// '<name>" (label "registry::lookup").
std::string getstr(Root root, const std::string& subKey, const std::string& valueName, int view);

// A 32-bit number. Returns 0 and sets `value` when read; returns the errno
// (ENOENT when the store, key or value is missing) and leaves `value` alone
// otherwise. A value of another type raises "RegGetValue invalid type of
// '<name>" (label "registry::lookup").
int lookup(Root root, const std::string& subKey, const std::string& valueName, uint32_t& value,
           int view);

// The raw bytes of a binary (hex:) value. Missing or unreadable: system error
// "getBlob subKey=<subKey> value=<name>"; another type: "RegQueryValueEx
// invalid type of '<name>" (both label "registry::getBlob").
std::string getBlob(Root root, const std::string& subKey, const std::string& valueName, int view);

}  // namespace registry
