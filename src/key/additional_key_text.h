#pragma once
// The two spellings of an additional (add-on) key document.
//
// Line form: name=value lines between two dash delimiter lines, e.g.
//   -----BEGIN TARVO ADDITIONAL KEY-----
//   key_number='1234.0001'
//   -----END TARVO ADDITIONAL KEY-----
// Hexadecimal form: the bytes of a line-form document written as pairs of
// hexadecimal digits (white space allowed), the way some add-on shops mail it
// so that mail programs cannot rewrap the lines.

#include <string>
#include <utility>
#include <vector>

namespace kelmar {
namespace key {

// One "name=value" line; neither part is trimmed.
using AdditionalKeyLine = std::pair<std::string, std::string>;

// The marker line every line-form document carries.
constexpr const char* kAdditionalKeyMarker = "-BEGIN TARVO ADDITIONAL KEY-";

// The reader chain's cheap recognition test: the marker anywhere, or an even
// length of at least 50 bytes whose first 50 are hexadecimal digits.
bool looksLikeAdditionalKey(const std::string& data);

// Does the data hold a delimiter line ("--" then a line feed)? Data without
// one is taken for the hexadecimal form.
bool hasLineForm(const std::string& data);

// The line-form document spelled by a hexadecimal-form one. ASCII white space
// is skipped; an odd digit count or any other character is ExKeyNotValid
// "Unable to load key. Invalid key data.".
std::string decodeHexForm(const std::string& data);

// The property lines between the delimiter lines, "#" comment lines left out.
// Missing delimiters or a line without "=" (an empty line too) are
// ExKeyNotValid "Unable to load key. Invalid key data.".
std::vector<AdditionalKeyLine> readAdditionalKeyLines(const std::string& data);

}  // namespace key
}  // namespace kelmar
