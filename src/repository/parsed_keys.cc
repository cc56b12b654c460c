#include "repository/parsed_keys.h"

#include <utility>

namespace kelmar {
namespace key {

std::shared_ptr<Key> ParsedKeys::read(const KeyReaders& readers, const std::string& path) {
    std::string bytes = KeyReaders::readFileBytes(path);
    const auto found = byPath_.find(path);
    if (found != byPath_.end() && found->second.document() == bytes) {
        found->second.key->instanceId = found->second.instanceId;
        return found->second.key;
    }
    std::shared_ptr<Key> key = readers.readKeyFromFile(path, bytes);
    const bool bytesAreRawData = key->rawData == bytes;
    if (bytesAreRawData) {
        bytes.clear();
        bytes.shrink_to_fit();
    }
    byPath_[path] = Parsed{std::move(bytes), bytesAreRawData, key, key->instanceId};
    return key;
}

}  // namespace key
}  // namespace kelmar
