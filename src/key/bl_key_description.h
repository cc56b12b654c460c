#pragma once
// The part of a typed-property key document written for people: the key type,
// the feature texts, the described limits and the product versions the key
// covers. They are shown to administrators, never used to decide anything, but
// a document whose description is broken is not a key we issued.

#include <string>

#include "key/key.h"
#include "xml/node.h"

namespace kelmar {
namespace key {

// Fills keyType, features, propertyDescriptions and versions from the
// `description` and `versions` children of `root` that are in namespace `ns`
// (the document's own namespace, possibly empty). Throws ExKeyNotValid:
//   "No description/keytype node"        unless there is exactly one keytype
//   "Bad description element <name>"     for a text element with several children
//   "Bad property/value"                 for a described property without one value
//   "Property value is not a number: <v>"
void readDescription(Key& key, xmlNodePtr root, const std::string& ns);

}  // namespace key
}  // namespace kelmar
