#pragma once
// Reader of additional (add-on) keys: name=value lines in the line form or
// its hexadecimal spelling (see additional_key_text.h). Unlike the XML
// formats, a value that cannot be understood fails the whole key: an add-on
// key is small and every line of it matters to the product.

#include <memory>
#include <stdexcept>
#include <string>

#include "key/key.h"
#include "key/key_format_handler.h"
#include "key/key_property.h"

namespace kelmar {
namespace key {

class AdditionalKey : public Key {};

class AdditionalKeyReader : public KeyFormatHandler {
  public:
    // A value opens a quote that it does not close.
    class ExBadProperty : public std::runtime_error {
      public:
        explicit ExBadProperty(const std::string& message) : std::runtime_error(message) {}
    };

    bool canRead(const std::string& data) const override;
    std::shared_ptr<Key> read(const std::string& data, const std::string& origin) const override;

    // The kind a value's spelling asks for: quoted text is a string (quotes
    // removed), "true"/"false" a boolean, anything else an integer by the
    // integer rule (boost::bad_lexical_cast when it is none).
    static PropertyValue classifyValue(const std::string& text);

    // "https://" + host + ":" + port + "/" from "host[:port]"; port 443 when
    // the value names none.
    static std::string serverUrlFromHost(const std::string& hostAndPort);
};

}  // namespace key
}  // namespace kelmar
