/*
 * Converts integer property text to a number, reading "unlimited" as the largest int32.
 */
#include "key/integer_rule.h"

#include <boost/lexical_cast.hpp>

namespace kelmar {
namespace key {

std::int32_t parseInteger(const std::string& text) {
    if (text == "unlimited") {
        return kUnlimited;
    }
    // For example, "12 " or "3000000000" throws boost::bad_lexical_cast.
    return boost::lexical_cast<std::int32_t>(text);
}

}  // namespace key
}  // namespace kelmar
