#pragma once
// Key documents already parsed by this process, by path and bytes.
//
// A changing command loads the repository twice: read-only when it opens
// it, then again under the exclusive lock. Every file is read both times
// (another process may have changed it in between), but a document whose
// bytes are still the same need not be parsed again: the reader's result
// depends on nothing else.

#include <memory>
#include <string>
#include <unordered_map>

#include "key/key.h"
#include "key/key_readers.h"

namespace kelmar {
namespace key {

class ParsedKeys {
  public:
    // As KeyReaders::readKeyFile. A key handed out again is the same object,
    // its instance ID reset to what the reader gave it.
    std::shared_ptr<Key> read(const KeyReaders& readers, const std::string& path);

  private:
    struct Parsed {
        // The bytes, unless they are the key's raw data, which holds them
        // already.
        std::string bytes;
        bool bytesAreRawData;
        std::shared_ptr<Key> key;
        std::string instanceId;

        const std::string& document() const { return bytesAreRawData ? key->rawData : bytes; }
    };
    std::unordered_map<std::string, Parsed> byPath_;
};

}  // namespace key
}  // namespace kelmar
