#pragma once
// Program files that carry a key: the key text is appended to an executable
// image, followed by its length as a 32-bit little-endian number, so the
// program still runs and the key travels with it.

#include <string>

namespace RunTime {
namespace ProgramFile {

// Whether `data` starts like an executable image of a platform we know: an
// ELF header, or an MZ header whose offset at 0x3C points at a PE signature.
// Nothing is run; only the header bytes are looked at.
bool isProgram(const std::string& data);

// The key appended to the program image `data`.
// Raises "Invalid key" when `data` is 4 bytes or less and "Invalid executable
// key" when the length field leaves no byte for the program (both labelled
// "RunTime::KeyData::convertFile"). The length is checked against the data
// before use, so a lying field neither reads out of bounds nor allocates.
std::string embeddedKey(const std::string& data);

}  // namespace ProgramFile
}  // namespace RunTime
