#pragma once
// The run library's own system-error report: a plain std::runtime_error, as
// the key library's callers expect, that names what was being done and the
// system's text for the errno it failed with.

#include <string>

namespace kelmar {
namespace run {

// Throws std::runtime_error "<context>\nSystem error: <strerror(errorNumber)>".
[[noreturn]] void throwSystemError(const std::string& context, int errorNumber);

}  // namespace run
}  // namespace kelmar
