#include "key/unknown_key.h"

namespace kelmar {
namespace key {

// Defined here so that the class has one home for its type information,
// which callers test with dynamic_pointer_cast.
UnknownKey::~UnknownKey() = default;

}  // namespace key
}  // namespace kelmar
