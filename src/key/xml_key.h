#pragma once
// A key read from the property key format: a flat list of name/value pairs in
// an XML document. The parsed document stays with the key for its whole life.

#include <memory>

#include "key/key.h"
#include "xml/document.h"

namespace kelmar {
namespace key {

class XMLKey : public Key {
  public:
    std::unique_ptr<kelmar::xml::Document> document;
};

}  // namespace key
}  // namespace kelmar
