#pragma once
// How much of each repository file a command reads. Every file in the
// repository can be replaced by anyone who can write there (or damaged), and
// a sparse file of many gigabytes costs nothing to make: read whole, it would
// take all the memory the process may have. So each file is read up to a
// bound that real repositories stay far below, and a file past it fails the
// command with a text that names the bound, the way a key past the key bound
// does.
//
//   info            only the magic line is read; what follows is never looked at
//   registry.xml    64 MiB: an entry of "active" takes well under 1 KiB, so
//                   this is room for more than 60,000 keys beside the
//                   history's 101 records
//   keys/<file>     the key bound (key_size.h), as for a key being installed
//   instances/<ID>  the key bound as well: an instance ID an install writes
//                   comes from a key document, which is smaller than that,
//                   so an install never writes a file the next load refuses
//   lock/intent     16 MiB (change_intent.cc)
//
// A change that would write a registry.xml past its bound is refused before
// anything moves, so no command leaves a repository the next one cannot read.

#include <cstddef>
#include <string>

#include "key/key_size.h"

namespace kelmar {
namespace key {

inline constexpr std::size_t kMaxRegistrySize = std::size_t(64) << 20;
inline constexpr std::size_t kMaxInstanceFileSize = kMaxKeyDocumentSize;

// The text with which a repository file past `bound` bytes is refused.
inline std::string fileTooLargeText(std::size_t bound) {
    const std::string size = bound >= (std::size_t(1) << 20) ? std::to_string(bound >> 20) + " MiB"
                                                             : std::to_string(bound >> 10) + " KiB";
    return "File larger than " + std::to_string(bound) + " bytes (" + size + ") is refused";
}

}  // namespace key
}  // namespace kelmar
