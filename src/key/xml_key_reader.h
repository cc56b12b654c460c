#pragma once
// Reader of the property key format:
//
//   <anything>
//     <key xmlns="http://tarvo.example/xsd/product-key-1.x.xsd">
//       <properties>
//         <property><name>key-number</name><value>ABCD.0001</value></property>
//         ...
//
// Every pair becomes a property in namespace "qvkey:core" whose kind is
// guessed from the spelling of the value (quoted text, true/false, a number,
// else text); then the plain key fields are filled from well-known names.

#include <memory>
#include <stdexcept>
#include <string>

#include "key/key_format_handler.h"
#include "key/key_property.h"

namespace kelmar {
namespace key {

class XMLKeyReader : public KeyFormatHandler {
  public:
    // The format's namespace URI; its presence anywhere in the bytes is what
    // marks a document as being in this format.
    static constexpr const char* kNamespaceUri = "http://tarvo.example/xsd/product-key-1.x.xsd";

    // A value the reader cannot understand; the one property is left out.
    class ExBadProperty : public std::runtime_error {
      public:
        explicit ExBadProperty(const std::string& message) : std::runtime_error(message) {}
    };

    bool canRead(const std::string& data) const override;

    // Throws kelmar::xml::ParserError for text that is not well-formed XML,
    // ExKeyNotValid for a broken layout, Key::ExNoProperty without
    // "key-number", KeyProperty::BadCast for a known property of the wrong
    // kind, boost::bad_lexical_cast for a number that is not a 32-bit integer.
    std::shared_ptr<Key> read(const std::string& data, const std::string& origin) const override;

    // The property value a value text stands for: "..." or '...' is the
    // string between the quotes, true/false a boolean, text that strtol reads
    // whole an integer (parseInteger), anything else the text itself. An
    // unbalanced quote throws ExBadProperty "Bad string value \"<text>\"".
    static PropertyValue classifyValue(std::string text);
};

}  // namespace key
}  // namespace kelmar
