#pragma once
// The answers handler programs print, read into values. A handler answers
// the "features" query with lines "<name> <level>\n" and the "products"
// query with lines "<name>\t<value>\n" or "<name>\t<value>\t<group>\n".

#include <map>
#include <string>

#include "handlers/repository_handler.h"

namespace kelmar {
namespace key {

using FeatureLevels = std::map<std::string, int>;

// The levels declared in a "features" answer; a later line for the same name
// wins, a last line without a line feed is ignored. Throws std::runtime_error
// "Invalid handler output: " + the output from the first bad line on.
FeatureLevels parseFeatureLevels(const std::string& output);

// Adds the lines of a "products" answer to `products` (a later line for the
// same group and name wins) and returns what could not be read: the output
// from the first line with neither one nor two tabs, or a last line without
// a line feed. Empty when everything was read.
std::string parseProductLines(const std::string& output, ProductMap& products);

}  // namespace key
}  // namespace kelmar
