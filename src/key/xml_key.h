#pragma once
// A key read from the property key format: a flat list of name/value pairs in
// an XML document. The parsed document is released once the reader has read
// the key's properties; rawData keeps the document's bytes.

#include "key/key.h"

namespace kelmar {
namespace key {

class XMLKey : public Key {};

}  // namespace key
}  // namespace kelmar
