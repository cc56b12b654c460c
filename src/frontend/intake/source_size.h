#pragma once
// How much of a key source the intake reads. The key document itself may not
// exceed kelmar::key::kMaxKeyDocumentSize. The container that carries it may
// hold twice that: armour turns 45 bytes into a line of 62 or 63 characters
// and comes with the text of the mail around it, and an archive's file may be
// armoured too. Every reader stops at these bounds as it reaches them, so an
// endless device or a decompression bomb costs no more than the bound.

#include <cstddef>
#include <string>

#include "key/key_size.h"
#include "runtime/vexception.h"

namespace RunTime {
namespace KeyData {

// The most bytes the intake takes from a source: a plain or armoured text, the
// key appended to a program file, or all the data an archive unpacks to.
constexpr std::size_t kMaxSourceSize = 2 * kelmar::key::kMaxKeyDocumentSize;

// Refuses key data past its bound with kelmar::key::keyTooLargeText().
[[noreturn]] inline void refuseTooLarge(const std::string& label, int line) {
    throw vexception(kelmar::key::keyTooLargeText(), "", label, line);
}

}  // namespace KeyData
}  // namespace RunTime
