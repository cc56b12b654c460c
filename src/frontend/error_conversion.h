#pragma once
// How the command frame turns whatever a command raised into one vexception
// with a context record naming the frame, so that every failure is reported
// the same way:
//   vexception     the same object (its class kept), record appended
//   std::exception its what() text
//   cwrpexception  "C structured exception: 0x" + code in lower-case hex
//   anything else  "Unexpected error"
// A thread cancellation is not a failure: it passes through unchanged.

#include <string>

// Rethrows the exception being handled as described above.
// REQUIRES: called inside a catch block.
[[noreturn]] void rethrowAsVexception(const std::string& text, const std::string& label, int line);
