#pragma once
// Program files that carry a key: the key text is appended to an executable
// image, followed by its length as a 32-bit little-endian number, so the
// program still runs and the key travels with it. A program file may be large;
// only its header and its end are read, wherever the bytes lie.

#include <cstddef>
#include <string>

#include "frontend/intake/file_reader.h"

namespace RunTime {
namespace ProgramFile {

// Whether `bytes` start like an executable image of a platform we know: an
// ELF header, or an MZ header whose offset at 0x3C points at a PE signature.
// Nothing is run; only the header bytes are looked at.
bool isProgram(const RandomAccessBytes& bytes);
bool isProgram(const std::string& data);

// The key appended to the program image `bytes`.
// Raises "Invalid key" when `bytes` are 4 or fewer and "Invalid executable
// key" when the length field leaves no byte for the program (both labelled
// "RunTime::KeyData::convertFile"); a key that fits but is longer than
// `limit` is refused as too large before it is read. The length is checked
// against the size before use, so a lying field neither reads out of bounds
// nor allocates.
std::string embeddedKey(const RandomAccessBytes& bytes, std::size_t limit);
// The same on data in memory, with the bound of a source.
std::string embeddedKey(const std::string& data);

}  // namespace ProgramFile
}  // namespace RunTime
