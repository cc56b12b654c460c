#pragma once
// The configuration store in memory: the keys and values of a registry-export
// text file ("Windows Registry Editor Version 5.00" or "REGEDIT4"). Parsing
// works on bytes, not on a file, so the parser can be tested and fuzzed on its
// own; registry.cc reads the file and hands the bytes over.
//
// Key paths and value names compare without regard to (ASCII) letter case, as
// the registry does. Keys are addressed by their full path with the root in
// its long form: "HKEY_LOCAL_MACHINE\SOFTWARE\Tarvo".

#include <cstdint>
#include <map>
#include <string>

#include "runtime/vexception.h"

namespace registry {

// Value types, numbered as the registry numbers them (the N of "hex(N):").
enum ValueType : uint32_t {
    kTypeNone = 0,
    kTypeString = 1,
    kTypeExpandString = 2,
    kTypeBinary = 3,
    kTypeDword = 4,
    kTypeDwordBigEndian = 5,
    kTypeLink = 6,
    kTypeMultiString = 7,
    kTypeQword = 11,
};

struct Value {
    uint32_t type = kTypeNone;
    // String types: the UTF-8 text up to its first terminator. Multi-strings:
    // each string followed by one NUL. Every other type: the raw bytes.
    std::string data;
};

// A store file that cannot be parsed. The message names the file and the line:
//   Malformed registry file '<source>' line <N>: <reason>
class RegistryFormatError : public vexception {
  public:
    RegistryFormatError(const std::string& source, int line, const std::string& reason);
    int line() const { return line_; }
    const std::string& reason() const { return reason_; }

  private:
    int line_;
    std::string reason_;
};

class Store {
  public:
    // `keyPath` is "<root>\<sub-key>" or just "<root>"; roots may be written
    // long (HKEY_LOCAL_MACHINE) or short (HKLM).
    bool hasKey(const std::string& keyPath) const;
    // nullptr when the key or the value does not exist; "" is the default value.
    const Value* findValue(const std::string& keyPath, const std::string& valueName) const;
    size_t keyCount() const { return keys_.size(); }

    // Building, used by the parser. Paths must already be canonical (see
    // canonicalKeyPath); names are folded here.
    void createKey(const std::string& canonicalPath);
    void deleteKey(const std::string& canonicalPath);  // with all its sub-keys
    void setValue(const std::string& canonicalPath, const std::string& name, Value value);
    void deleteValue(const std::string& canonicalPath, const std::string& name);

  private:
    using Values = std::map<std::string, Value>;
    std::map<std::string, Values> keys_;
};

// The form keys are stored under: root in its long form, trailing backslashes
// dropped, letters folded to lower case. Returns "" for an unknown root or an
// empty path component ("A\\B").
std::string canonicalKeyPath(const std::string& keyPath);

// Parses the bytes of a store file: UTF-8 with or without byte-order mark, or
// UTF-16LE with byte-order mark. `source` names the file in errors. Raises
// RegistryFormatError for anything it cannot read.
Store parseStore(const std::string& bytes, const std::string& source);

}  // namespace registry
