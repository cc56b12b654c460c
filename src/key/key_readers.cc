#include "key/key_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "key/additional_key_reader.h"
#include "key/bl_key_reader.h"
#include "key/exceptions.h"
#include "key/xml_key_reader.h"
#include "key/filesystem_error.h"
#include "runtime/file_descriptor.h"

namespace kelmar {
namespace key {

namespace {

// A directory opens fine for reading here, but it is not a file to read a key
// from: refuse it as the open would be refused elsewhere.
void requireRegularContent(const RunTime::FileDescriptor& file, const std::string& path) {
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        throw FilesystemError("Cannot open file", path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        throw FilesystemError("Cannot open file", path, EISDIR);
    }
}

std::string readAll(const RunTime::FileDescriptor& file, const std::string& path) {
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0) {
            return data;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FilesystemError("Cannot read file", path, errno);
        }
        data.append(buffer, static_cast<std::size_t>(count));
    }
}

std::string lastPathComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

KeyReaders::KeyReaders()
    : readers_{std::make_shared<AdditionalKeyReader>(), std::make_shared<XMLKeyReader>(),
               std::make_shared<BLKeyReader>()} {}

std::shared_ptr<Key> KeyReaders::readKey(const std::string& data, const std::string& origin) const {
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
    RunTime::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        throw FilesystemError("Cannot open file", path, errno);
    }
    requireRegularContent(file, path);
    return readAll(file, path);
}

std::shared_ptr<Key> KeyReaders::readKeyFromFile(const std::string& path,
                                                 const std::string& data) const {
    return readKey(data, lastPathComponent(path));
}

}  // namespace key
}  // namespace kelmar
