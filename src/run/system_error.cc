/*
 * Appends the system's text for the errno to the context and throws it as a plain runtime_error.
 */
#include "run/system_error.h"

#include <cstring>
#include <stdexcept>

namespace kelmar {
namespace run {

void throwSystemError(const std::string& context, int errorNumber) {
    throw std::runtime_error(context + "\nSystem error: " + std::strerror(errorNumber));
}

}  // namespace run
}  // namespace kelmar
