#include "frontend/intake/program_file.h"

#include <cstdint>

#include "runtime/vexception.h"

namespace RunTime {
namespace ProgramFile {
namespace {

const char* const kLabel = "RunTime::KeyData::convertFile";
const size_t kLengthSize = 4;
const size_t kPeOffsetField = 0x3C;

// The little-endian 32-bit number at `pos`; the caller checks the bounds.
uint64_t littleEndian32(const std::string& data, size_t pos) {
    uint64_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value |= uint64_t{static_cast<unsigned char>(data[pos + i])} << (8 * i);
    }
    return value;
}

bool hasAt(const std::string& data, uint64_t pos, const std::string& bytes) {
    return pos <= data.size() && data.size() - pos >= bytes.size() &&
           data.compare(pos, bytes.size(), bytes) == 0;
}

bool isPortableExecutable(const std::string& data) {
    if (!hasAt(data, 0, "MZ") || data.size() < kPeOffsetField + 4) {
        return false;
    }
    return hasAt(data, littleEndian32(data, kPeOffsetField), std::string("PE\0\0", 4));
}

}  // namespace

bool isProgram(const std::string& data) {
    return hasAt(data, 0,
                 "\x7f"
                 "ELF") ||
           isPortableExecutable(data);
}

std::string embeddedKey(const std::string& data) {
    if (data.size() <= kLengthSize) {
        throw vexception("Invalid key", "", kLabel, __LINE__);
    }
    const uint64_t room = data.size() - kLengthSize;
    const uint64_t length = littleEndian32(data, room);
    if (length >= room) {
        throw vexception("Invalid executable key", "", kLabel, __LINE__);
    }
    return data.substr(room - length, length);
}

}  // namespace ProgramFile
}  // namespace RunTime
