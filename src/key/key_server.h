#pragma once
// Addresses of the key server that keys are updated from. A key document may
// name its own server; keys that do not get the default one.

#include <array>

namespace kelmar {
namespace key {

// The current endpoint, and the one every key reader starts from.
constexpr const char* kDefaultKeyServerUrl = "https://keys.tarvo.example:443/";

// Endpoints that older keys still name, oldest first. They are all served by
// the current endpoint now.
constexpr std::array<const char*, 3> kLegacyKeyServerUrls = {
    "https://keys.tarvo.example:5224/",
    "https://keys1.tarvo.example:5224/",
    "https://keys2.tarvo.example:5224/",
};

}  // namespace key
}  // namespace kelmar
