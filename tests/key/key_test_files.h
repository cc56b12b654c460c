#pragma once
// Fixture documents of the key reader tests, kept under tests/key/data.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kelmar {
namespace key {
namespace testing {

inline std::string keyDataPath(const std::string& name) {
    return std::string(CORVENT_TEST_DATA) + "/key/data/" + name;
}

inline std::string readKeyData(const std::string& name) {
    std::ifstream file(keyDataPath(name), std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing fixture " + name);
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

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

}  // namespace testing
}  // namespace key
}  // namespace kelmar
