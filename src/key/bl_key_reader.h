#pragma once
// Reader of the typed-property key format (format words "brightloom-2" and
// "brightloom-3"):
//
//   <license format="brightloom-2">
//     <!-- the comment of the next property -->
//     <key-number type="string">1234</key-number>
//     <limit type="integer">unlimited</limit>
//     <description><keytype>Server</keytype><feature>Mail</feature>
//       <property value="10">domains</property></description>
//     <versions><product>tarvo-win</product><from>12.0</from></versions>
//   </license>
//
// Every root child with a known `type` attribute is a property of that kind.
// A property the reader cannot understand (bad attribute, bad boolean or date,
// structure it does not expect) is left out and the rest of the key is read;
// broken description data and integers that are not numbers fail the read.

#include <memory>
#include <stdexcept>
#include <string>

#include "key/date.h"
#include "key/key.h"
#include "key/key_format_handler.h"

namespace kelmar {
namespace key {

// The parsed document is released once the reader has read the key; rawData
// keeps the document's bytes.
class BLKey : public Key {
  public:
    // The namespace URI of the root's format attribute (empty when it has
    // none): the document's own namespace, stored as "qvkey:core".
    std::string documentNamespace;
};

class BLKeyReader : public KeyFormatHandler {
  public:
    // One property element the reader cannot understand; it is left out.
    class ExBadProperty : public std::runtime_error {
      public:
        explicit ExBadProperty(const std::string& message) : std::runtime_error(message) {}
    };

    // Contains format="brightloom-2" or format="brightloom-3".
    bool canRead(const std::string& data) const override;

    // Throws kelmar::xml::ParserError for a document that is not well-formed,
    // ExKeyNotValid for a root without a known format word or broken
    // description data, Key::ExNoProperty without "product", "key-number" or
    // "key-version", KeyProperty::BadCast for a known property of the wrong
    // kind, boost::bad_lexical_cast for an integer that is not a number.
    std::shared_ptr<Key> read(const std::string& data, const std::string& origin) const override;

    // A date property's text: "instant", "never" or a real day written
    // YYYY-MM-DD.
    // Anything else throws ExBadProperty "Bad date value \"<text>\"".
    static Date parseDate(const std::string& text);
};

}  // namespace key
}  // namespace kelmar
