#pragma once
// Key documents of the three formats and their containers, made by the tests
// themselves so every byte that goes in is visible.

#include <string>

namespace e2e {

// A property key document for `product` with the key number `number`.
std::string propertyKey(const std::string& number, const std::string& product,
                        const std::string& extraProperties = "");

// An additional key in line form.
std::string additionalKey(const std::string& number, const std::string& product);

// `document` uuencoded inside the armour lines, with mail text around it.
std::string armoured(const std::string& document);

// `document` appended to a small ELF program with its length.
std::string programFile(const std::string& document);

}  // namespace e2e
