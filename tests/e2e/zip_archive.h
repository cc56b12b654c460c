#pragma once
// Zip archives made in memory, as a customer's mail program would attach a
// key.

#include <string>

namespace e2e {

// A zip archive holding `content` as the file `name`.
std::string zipHolding(const std::string& name, const std::string& content);

}  // namespace e2e
