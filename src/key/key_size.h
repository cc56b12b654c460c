#pragma once
// The largest key document the program accepts. Real keys are a few
// kilobytes; the bound exists so that a hostile source (an endless device, a
// decompression bomb, a sparse archive entry) cannot make the program read,
// store or parse without end. It also bounds what a parsed document costs in
// memory, so every source, the stored keys and the XML reader share it.

#include <cstddef>
#include <string>

namespace kelmar {
namespace key {

constexpr size_t kMaxKeyDocumentSize = 256 * 1024;

// The text with which key data past the bound is refused; it names the bound.
inline std::string keyTooLargeText() {
    return "Key data larger than " + std::to_string(kMaxKeyDocumentSize) +
           " bytes (256 KiB) is refused";
}

}  // namespace key
}  // namespace kelmar
