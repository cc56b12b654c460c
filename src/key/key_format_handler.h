#pragma once
// A reader of one key document format. The reader chain asks each reader in
// turn whether it recognises the bytes (a cheap look at the raw data, nothing
// is parsed) and lets the first one that does build the key; that reader's
// exceptions go to the caller unchanged. Readers hold no state.

#include <memory>
#include <string>

#include "key/key.h"

namespace kelmar {
namespace key {

class KeyFormatHandler {
  public:
    virtual ~KeyFormatHandler() = default;

    // Is `data` in this reader's format? Looks at the raw bytes only.
    virtual bool canRead(const std::string& data) const = 0;

    // Builds the key from `data`; `origin` (the key file's name, or empty for
    // a key from memory) is stored in the key's origin field.
    virtual std::shared_ptr<Key> read(const std::string& data, const std::string& origin) const = 0;
};

}  // namespace key
}  // namespace kelmar
