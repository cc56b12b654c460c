#include "key/key_readers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "key/additional_key_reader.h"
#include "key/bl_key_reader.h"
#include "key/exceptions.h"
#include "key/filesystem_error.h"
#include "key/key_size.h"
#include "key/xml_key_reader.h"
#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace {

namespace file_io = RunTime::file_io;

// A directory opens fine for reading here, but it is not a file to read a key
// from: refuse it as the open would be refused elsewhere.
void requireRegularContent(const RunTime::FileDescriptor& file, const std::string& path) {
    struct stat status;
    if (const int error = file_io::statFile(file.get(), status)) {
        throw FilesystemError("Cannot open file", path, error);
    }
    if (S_ISDIR(status.st_mode)) {
        throw FilesystemError("Cannot open file", path, EISDIR);
    }
}

}  // namespace

KeyReaders::KeyReaders()
    : readers_{std::make_shared<AdditionalKeyReader>(), std::make_shared<XMLKeyReader>(),
               std::make_shared<BLKeyReader>()} {}

std::shared_ptr<Key> KeyReaders::readKey(const std::string& data, const std::string& origin) const {
    if (data.size() > kMaxKeyDocumentSize) {
        throw ExKeyNotValid(keyTooLargeText());
    }
    // No format has a NUL byte, but libxml2 stops reading at one: what
    // follows it would be kept and stored with the key without ever being
    // read, and another reader of the same bytes could find a different key.
    if (data.find('\0') != std::string::npos) {
        throw ExKeyNotValid("Unknown key format");
    }
    for (const std::shared_ptr<KeyFormatHandler>& reader : readers_) {
        if (reader->canRead(data)) {
            std::shared_ptr<Key> key = reader->read(data, origin);
            key->shrinkToFit();
            return key;
        }
    }
    throw ExKeyNotValid("Unknown key format");
}

std::shared_ptr<Key> KeyReaders::readKeyFile(const std::string& path) const {
    return readKeyFromFile(path, readFileBytes(path));
}

std::string KeyReaders::readFileBytes(const std::string& path) {
    RunTime::FileDescriptor file;
    if (const int error = file_io::openFile(path, O_RDONLY, 0, file)) {
        throw FilesystemError("Cannot open file", path, error);
    }
    requireRegularContent(file, path);
    std::string data;
    if (const int error = file_io::readAll(file.get(), data, file_io::kNoSizeLimit)) {
        throw FilesystemError("Cannot read file", path, error);
    }
    return data;
}

std::shared_ptr<Key> KeyReaders::readKeyFromFile(const std::string& path,
                                                 const std::string& data) const {
    return readKey(data, file_io::baseName(path));
}

}  // namespace key
}  // namespace kelmar
