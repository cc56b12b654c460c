#pragma once
// The key repository directory as an installer leaves it, for tests that
// open one.

#include <string>

namespace test_support {

inline constexpr char kRepositoryInfo[] = "qv-key-repository-1.0\n";

// Creates `directory` with "keys", "backup", "lock" and "restart" in it, and
// the "info" file holding `info`.
void makeRepositoryLayout(const std::string& directory, const std::string& info = kRepositoryInfo);

}  // namespace test_support
