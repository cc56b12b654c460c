#include "frontend/intake/key_data.h"

#include <strings.h>

#include "frontend/intake/archive.h"
#include "frontend/intake/armour.h"
#include "frontend/intake/file_reader.h"
#include "frontend/intake/program_file.h"
#include "runtime/registry.h"

namespace RunTime {
namespace KeyData {
namespace {

const char kRegistryPrefix[] = "REG:";
const size_t kRegistryPrefixLength = sizeof kRegistryPrefix - 1;

bool isRegistrySource(const std::string& source) {
    return source.size() >= kRegistryPrefixLength &&
           strncasecmp(source.c_str(), kRegistryPrefix, kRegistryPrefixLength) == 0;
}

// The content of the single file in the archive at `path`. The extraction
// folder is removed here explicitly, so a failure to remove it is reported;
// on any error before that the folder's owner removes it while unwinding.
std::string archivedFile(const std::string& path) {
    Archive::ExtractedFile file = Archive::fileData(path);
    file.folder.remove();
    return std::move(file.data);
}

}  // namespace

std::string readSource(const std::string& source) {
    if (isRegistrySource(source)) {
        return registry::getBlob(registry::Root::LocalMachine, source.substr(kRegistryPrefixLength),
                                 "Key", registry::kView32);
    }
    return convertFile(source);
}

std::string convertFile(const std::string& path) {
    std::string data = readWholeFile(path);
    if (!ProgramFile::isProgram(data)) {
        const std::string absolute = absolutePath(path);
        if (Archive::isArchive(absolute, true)) {
            data = archivedFile(absolute);
        }
    }
    return convertBytes(data);
}

std::string convertBytes(const std::string& data) {
    if (ProgramFile::isProgram(data)) {
        return Encode::decodeTarvoKey(ProgramFile::embeddedKey(data));
    }
    return Encode::decodeTarvoKey(data);
}

}  // namespace KeyData
}  // namespace RunTime
