#pragma once
// Keys as the registry names them.
//
// The member names of "active" are key IDs, each the entry of the key of that
// very ID; a lookup by a typed ID may ignore the dots (key_id_match.h). An
// entry whose key document is gone still stands for an installed key: it is
// read back as an UnknownKey carrying what the entry records.

#include <memory>
#include <string>

#include "key/unknown_key.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

// Whether the IDs are equal once every "." is removed from both: two keys
// whose IDs are, a lookup by a typed ID cannot tell apart.
bool sameKeyId(const std::string& first, const std::string& second);

// The form of a key ID that sameKeyId compares: every "." removed.
std::string withoutDots(std::string id);

// The key that the "active" member (`id`, `entry`) stands for: number and
// version split from `id` (whose key ID the result keeps), product from
// "key_product_name" (required), origin from "filename" and update ticket
// from "key_update_cookie" where present. A missing product or a member of
// the wrong type raises ExKeyNotValid with the XML-RPC fault text.
std::shared_ptr<UnknownKey> unknownKeyFromEntry(const std::string& id, const XmlRpcValue& entry);

}  // namespace key
}  // namespace kelmar
