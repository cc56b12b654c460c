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

// The bytes of the key file at `path`. Only a regular file is read (a FIFO
// put in a key's place would block the open, a device might never end), and
// no more of it than a key document may hold. Throws FilesystemError "Cannot
// open file" with the path and errno when it cannot be opened or is not a
// regular file (EISDIR, or EINVAL for a FIFO, socket or device),
// FilesystemError keyTooLargeText() with EFBIG when it holds more than
// kMaxKeyDocumentSize bytes, "Cannot read file" with the errno of the read.
std::string readStoredKeyFile(const std::string& path);

class ParsedKeys {
  public:
    // As KeyReaders::readKeyFile, with the file read by readStoredKeyFile. A
    // key handed out again is the same object, its instance ID reset to what
    // the reader gave it.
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
