/*
 * Recognises executable images and takes out the key appended to them. Both steps work on
 * RandomAccessBytes, so of a file on disk only the header fields and the tail are read. isProgram
 * checks for an ELF magic or an MZ header whose field at 0x3C points at a PE signature.
 * embeddedKey reads the 4-byte length at the end and returns that many bytes just before it.
 */
#include "frontend/intake/program_file.h"

#include <cstdint>

#include "runtime/vexception.h"

namespace RunTime {
namespace ProgramFile {
namespace {

const char* const kLabel = "RunTime::KeyData::convertFile";
const size_t kLengthSize = 4;
const uint64_t kPeOffsetField = 0x3C;

// The little-endian 32-bit number at `pos`; the caller checks the bounds.
uint64_t littleEndian32(const RandomAccessBytes& bytes, uint64_t pos) {
    const std::string field = bytes.read(pos, 4);
    uint64_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The bytes 10 00 00 00 give 16.
        value |= uint64_t{static_cast<unsigned char>(field[i])} << (8 * i);
    }
    return value;
}

bool hasAt(const RandomAccessBytes& bytes, uint64_t pos, const std::string& expected) {
    // Comparing by subtraction cannot overflow when `pos` is huge, such as an offset field of
    // 0xFFFFFFFF.
    return pos <= bytes.size() && bytes.size() - pos >= expected.size() &&
           bytes.read(pos, expected.size()) == expected;
}

bool isPortableExecutable(const RandomAccessBytes& bytes) {
    // The file must reach 0x40 bytes before the offset field can be read.
    if (!hasAt(bytes, 0, "MZ") || bytes.size() < kPeOffsetField + 4) {
        return false;
    }
    return hasAt(bytes, littleEndian32(bytes, kPeOffsetField), std::string("PE\0\0", 4));
}

}  // namespace

bool isProgram(const RandomAccessBytes& bytes) {
    return hasAt(bytes, 0,
                 "\x7f"
                 "ELF") ||
           isPortableExecutable(bytes);
}

bool isProgram(const std::string& data) {
    return isProgram(MemoryBytes(data));
}

std::string embeddedKey(const RandomAccessBytes& bytes, std::size_t limit) {
    if (bytes.size() <= kLengthSize) {
        throw vexception("Invalid key", "", kLabel, __LINE__);
    }
    const uint64_t room = bytes.size() - kLengthSize;
    const uint64_t length = littleEndian32(bytes, room);
    // At least one program byte must precede the key. With 20 bytes, room is 16: a length of 16 is
    // refused, and a length of 15 reads the key from offset 1.
    if (length >= room) {
        throw vexception("Invalid executable key", "", kLabel, __LINE__);
    }
    if (length > limit) {
        KeyData::refuseTooLarge(kLabel, __LINE__);
    }
    return bytes.read(room - length, static_cast<size_t>(length));
}

std::string embeddedKey(const std::string& data) {
    return embeddedKey(MemoryBytes(data), KeyData::kMaxSourceSize);
}

}  // namespace ProgramFile
}  // namespace RunTime
