#pragma once
// Every failure of the XML layer. It is a kind of invalid key, so a caller
// that reads a key document sees a broken document simply as an invalid key.

#include <string>

#include "key/exceptions.h"

namespace kelmar {
namespace xml {

class ParserError : public kelmar::key::ExKeyNotValid {
  public:
    explicit ParserError(const std::string& message) : kelmar::key::ExKeyNotValid(message) {}
};

}  // namespace xml
}  // namespace kelmar
