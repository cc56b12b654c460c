#pragma once
// Fixture documents of the key reader tests, kept under tests/key/data.

#include <string>

#include "support/errors.h"
#include "support/files.h"

namespace kelmar {
namespace key {
namespace testing {

using test_support::messageOf;

inline std::string keyDataPath(const std::string& name) {
    return test_support::testData("key/data/" + name);
}

inline std::string readKeyData(const std::string& name) {
    return test_support::readFile(keyDataPath(name));
}

}  // namespace testing
}  // namespace key
}  // namespace kelmar
