#pragma once
// The reader chain: recognises which format a key document is in and lets
// that format's reader build the key. The readers are asked in a fixed order
// (additional key, property key, typed-property key); the first that
// recognises the bytes reads them, and its failure is the caller's failure:
// there is no fallback to a later reader, so a broken key of one format is
// never half-read as another.
//
// A chain holds no state beyond its readers; build one where it is needed.

#include <memory>
#include <string>
#include <vector>

#include "key/key.h"
#include "key/key_format_handler.h"

namespace kelmar {
namespace key {

class KeyReaders {
  public:
    KeyReaders();

    // The key in `data`; `origin` becomes its origin field (empty for a key
    // from memory). ExKeyNotValid keyTooLargeText() for data past
    // kMaxKeyDocumentSize, ExKeyNotValid "Unknown key format" for data that
    // holds a NUL byte or that no reader recognises; otherwise whatever the
    // chosen reader throws.
    std::shared_ptr<Key> readKey(const std::string& data, const std::string& origin) const;

    // The key stored in the file at `path`, its origin set to the file's
    // name. FilesystemError "Cannot open file" when the file cannot be
    // opened (a directory cannot either), "Cannot read file" when reading
    // it fails part way.
    std::shared_ptr<Key> readKeyFile(const std::string& path) const;

    // readKeyFile in two steps: the file's bytes (with its errors), then the
    // key read from them with the file's name as origin.
    static std::string readFileBytes(const std::string& path);
    std::shared_ptr<Key> readKeyFromFile(const std::string& path, const std::string& data) const;

    // The readers in the order they are asked.
    const std::vector<std::shared_ptr<KeyFormatHandler>>& readers() const { return readers_; }

  private:
    std::vector<std::shared_ptr<KeyFormatHandler>> readers_;
};

}  // namespace key
}  // namespace kelmar
