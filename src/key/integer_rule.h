#pragma once
// How key documents spell integer property values: the word "unlimited" or a
// whole decimal 32-bit number.

#include <cstdint>
#include <string>

namespace kelmar {
namespace key {

// "unlimited" stands for the largest value, not for -1, so that limits
// compare correctly against it.
constexpr std::int32_t kUnlimited = 2147483647;

// "unlimited" gives kUnlimited; any other text must be, as a whole, a decimal
// 32-bit integer (no surrounding blanks), else boost::bad_lexical_cast.
std::int32_t parseInteger(const std::string& text);

}  // namespace key
}  // namespace kelmar
