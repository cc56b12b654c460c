/*
 * Reads key files under a size bound, refusing anything that is not a regular file, and keeps each
 * parsed key by path. When a later load of the same path finds the same bytes, it hands back the
 * same Key object instead of parsing again. When the bytes equal the key's raw data, only the
 * key's copy is kept, and that copy serves for the comparison.
 */
#include "repository/parsed_keys.h"

#include <fcntl.h>
#include <cerrno>
#include <utility>

#include "key/filesystem_error.h"
#include "key/key_size.h"
#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace file_io = RunTime::file_io;

std::string readStoredKeyFile(const std::string& path) {
    RunTime::FileDescriptor file;
    if (const int error = file_io::openFile(path, O_RDONLY, 0, file, file_io::kRegularOnly)) {
        throw FilesystemError("Cannot open file", path, error);
    }
    std::string bytes;
    const int error = file_io::readAll(file.get(), bytes, kMaxKeyDocumentSize);
    if (error == EFBIG) {
        // A key no install would accept; it fails the load like a file that
        // cannot be read, rather than letting its key pass for missing.
        throw FilesystemError(keyTooLargeText(), path, EFBIG);
    }
    if (error != 0) {
        throw FilesystemError("Cannot read file", path, error);
    }
    return bytes;
}

std::shared_ptr<Key> ParsedKeys::read(const KeyReaders& readers, const std::string& path) {
    std::string bytes = readStoredKeyFile(path);
    const auto found = byPath_.find(path);
    // A hit needs the whole document to match byte for byte. The shared object's instanceId is
    // then set back to the reader's value, which undoes any change made to it since the first
    // load.
    if (found != byPath_.end() && found->second.document() == bytes) {
        found->second.key->instanceId = found->second.instanceId;
        return found->second.key;
    }
    std::shared_ptr<Key> key = readers.readKeyFromFile(path, bytes);
    // When the document equals rawData, the cached bytes are dropped and document() compares
    // against the key's copy instead, so the file's bytes are held only once.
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
