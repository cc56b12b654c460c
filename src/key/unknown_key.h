#pragma once
// A key the repository knows only from its registry entry, because its
// document is missing. The repository fills the few fields the registry
// records (key number and version, product, file name, update ticket) so the
// entry can still be listed, replaced and removed; its property set and its
// rawData stay empty.

#include "key/key.h"

namespace kelmar {
namespace key {

class UnknownKey : public Key {
  public:
    UnknownKey() = default;
    ~UnknownKey() override;
};

}  // namespace key
}  // namespace kelmar
