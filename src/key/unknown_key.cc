#include "key/unknown_key.h"

#include "key/key_server.h"

namespace kelmar {
namespace key {

// Like every key it starts from the default key server; the registry entry
// does not record one.
UnknownKey::UnknownKey() {
    serverUrl = kDefaultKeyServerUrl;
}

UnknownKey::~UnknownKey() = default;

}  // namespace key
}  // namespace kelmar
