/*
 * Parses the text answers of handler programs line by line. parseFeatureLevels turns "<name>
 * <level>" lines into a map and throws at the first malformed line. parseProductLines files
 * tab-separated lines under their group, stops at the first line it cannot read and returns the
 * rest. Both read only lines ended by a line feed.
 */
#include "handlers/handler_output.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace kelmar {
namespace key {
namespace {

// A 32-bit signed decimal: an optional sign and digits only, nothing else.
bool parseLevel(const std::string& text, int& level) {
    size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (i == text.size()) {
        return false;
    }
    // A negative value may reach 2147483648 in magnitude, so "-2147483648" parses while
    // "2147483648" fails.
    const int64_t limit = text[0] == '-' ? int64_t{std::numeric_limits<int32_t>::max()} + 1
                                         : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checked after every digit, so the magnitude stays far inside int64_t even for long
        // inputs.
        if (magnitude > limit) {
            return false;
        }
    }
    level = static_cast<int>(text[0] == '-' ? -magnitude : magnitude);
    return true;
}

void addProductLine(const std::string& line, ProductMap& products) {
    size_t firstTab = line.find('\t');
    size_t secondTab = line.find('\t', firstTab + 1);
    std::string name = line.substr(0, firstTab);
    if (secondTab == std::string::npos) {
        // One tab: the entry goes under the empty group, e.g. "a\tb" gives products[""]["a"] =
        // "b".
        products[""][name] = line.substr(firstTab + 1);
    } else {
        // Two tabs: "a\tb\tg" gives products["g"]["a"] = "b"; anything after the second tab is the
        // group.
        products[line.substr(secondTab + 1)][name] =
            line.substr(firstTab + 1, secondTab - firstTab - 1);
    }
}

}  // namespace

FeatureLevels parseFeatureLevels(const std::string& output) {
    FeatureLevels levels;
    size_t start = 0;
    for (size_t lineFeed; (lineFeed = output.find('\n', start)) != std::string::npos;
         start = lineFeed + 1) {
        // The first space splits name from level, so a name never holds a space. A space found
        // after the line feed means this line has none.
        size_t space = output.find(' ', start);
        int level = 0;
        if (space == std::string::npos || space > lineFeed ||
            !parseLevel(output.substr(space + 1, lineFeed - space - 1), level)) {
            throw std::runtime_error("Invalid handler output: " + output.substr(start));
        }
        levels[output.substr(start, space - start)] = level;
    }
    return levels;
}

std::string parseProductLines(const std::string& output, ProductMap& products) {
    size_t start = 0;
    for (size_t lineFeed; (lineFeed = output.find('\n', start)) != std::string::npos;
         start = lineFeed + 1) {
        std::string line = output.substr(start, lineFeed - start);
        long tabs = std::count(line.begin(), line.end(), '\t');
        if (tabs != 1 && tabs != 2) {
            // The line is left unread, and the returned text starts with it.
            break;
        }
        addProductLine(line, products);
    }
    return output.substr(start);
}

}  // namespace key
}  // namespace kelmar
