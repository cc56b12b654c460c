#include "frontend/intake/key_data.h"

#include <strings.h>

#include "frontend/intake/archive.h"
#include "frontend/intake/armour.h"
#include "frontend/intake/file_reader.h"
#include "frontend/intake/program_file.h"
#include "frontend/intake/source_size.h"
#include "runtime/registry.h"

namespace RunTime {
namespace KeyData {
namespace {

const char* const kReadSourceLabel = "RunTime::KeyData::readSource";
const char* const kConvertFileLabel = "RunTime::KeyData::convertFile";
const char kRegistryPrefix[] = "REG:";
const size_t kRegistryPrefixLength = sizeof kRegistryPrefix - 1;

// The content of the single file of an archive. The extraction folder is
// removed here explicitly, so a failure to remove it is reported; on any
// error before that the folder's owner removes it while unwinding.
std::string archivedFile(Archive::ExtractedFile file) {
    file.folder.remove();
    return std::move(file.data);
}

// The key document carried by `text`, a plain or armoured key.
std::string unarmoured(const std::string& text) {
    std::string document = Encode::decodeTarvoKey(text);
    if (document.size() > kelmar::key::kMaxKeyDocumentSize) {
        refuseTooLarge(kConvertFileLabel, __LINE__);
    }
    return document;
}

}  // namespace

bool isRegistrySource(const std::string& source) {
    return source.size() >= kRegistryPrefixLength &&
           strncasecmp(source.c_str(), kRegistryPrefix, kRegistryPrefixLength) == 0;
}

std::string readSource(const std::string& source) {
    if (isRegistrySource(source)) {
        std::string value =
            registry::getBlob(registry::Root::LocalMachine, source.substr(kRegistryPrefixLength),
                              "Key", registry::kView32);
        if (value.size() > kelmar::key::kMaxKeyDocumentSize) {
            refuseTooLarge(kReadSourceLabel, __LINE__);
        }
        return value;
    }
    return convertFile(source);
}

std::string convertFile(const std::string& path) {
    const SourceFile file(path);
    if (!file.isRegular()) {
        // A pipe or a device can be read only once, and only to a bound: an
        // endless one never reaches its end. Opening a named pipe again would
        // wait for a writer that has gone, so every question about the
        // source is answered from the bytes read here.
        std::string data = file.readAll(kMaxSourceSize, kConvertFileLabel);
        if (!ProgramFile::isProgram(data)) {
            const std::string absolute = absolutePath(path);
            if (Archive::isArchive(absolute, data)) {
                data = archivedFile(Archive::fileData(absolute, data));
            }
        }
        return convertBytes(data);
    }
    // Of a regular file only what the key needs is read: a program file can
    // be large, and an archive is read by the archive driver.
    if (ProgramFile::isProgram(file)) {
        return unarmoured(ProgramFile::embeddedKey(file, kMaxSourceSize));
    }
    const std::string absolute = absolutePath(path);
    if (Archive::isArchive(absolute, true)) {
        return convertBytes(archivedFile(Archive::fileData(absolute)));
    }
    return convertBytes(file.readAll(kMaxSourceSize, kConvertFileLabel));
}

std::string convertBytes(const std::string& data) {
    if (data.size() > kMaxSourceSize) {
        refuseTooLarge(kConvertFileLabel, __LINE__);
    }
    if (ProgramFile::isProgram(data)) {
        return unarmoured(ProgramFile::embeddedKey(data));
    }
    return unarmoured(data);
}

}  // namespace KeyData
}  // namespace RunTime
