#pragma once
// Key documents of the three formats and the containers keys travel in,
// made by the tests themselves so every byte that goes in is visible.

#include <cstdint>
#include <string>

namespace test_support {

inline constexpr char kKeyNamespace[] = "http://tarvo.example/xsd/product-key-1.x.xsd";
inline constexpr char kArmourBegin[] = "-----BEGIN TARVO KEY-----";
inline constexpr char kArmourEnd[] = "-----END TARVO KEY-----";

// One property element of the property key format.
std::string property(const std::string& name, const std::string& value);

// A document of the property key format for `product` with the key number
// `number`; `extraProperties` (property() elements) follow those two.
std::string propertyKey(const std::string& number, const std::string& product,
                        const std::string& extraProperties = "");

// A typed-property document of a key issued for several instances.
std::string multipleKey(const std::string& number, const std::string& version,
                        const std::string& product);

// An additional key in line form, with an update date.
std::string additionalKey(const std::string& number, const std::string& product);

// Standard uuencoded lines of `data` (grave accents for zero, 45-byte lines),
// without the "begin" and "end" lines.
std::string uuencode(const std::string& data);
// `data` as a whole uuencoded file named `name`: "begin 644 name", the
// lines, the empty line and "end".
std::string uuencodedFile(const std::string& data, const std::string& name);
// `document` uuencoded between the key armour's begin and end lines.
std::string armour(const std::string& document);
// `document` as a customer receives it by mail: a uuencoded file between the
// armour lines, with mail text around them.
std::string armouredMail(const std::string& document);

// The smallest program headers the platform check recognises, with some
// code after.
std::string elfImage();
std::string peImage();
std::string littleEndian32(std::uint32_t value);
// `image` with `key` and its length appended, as the key issuer writes it.
std::string withAppendedKey(const std::string& image, const std::string& key);

}  // namespace test_support
