#pragma once
// Helpers for tests of error texts.

#include <exception>
#include <string>

namespace test_support {

// The message of whatever `action` throws, or "(no exception)".
template <typename Action>
std::string messageOf(Action action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no exception)";
}

}  // namespace test_support
