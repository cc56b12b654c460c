/*
 * Produces the logged form of a command line. splitCommandLine gives the arguments, and
 * maskArgument either quotes each one unchanged or rebuilds it with its values hidden. The results
 * are joined with a space after each, and trim removes the space left after the last argument.
 */
#include "frontend/mask_command_line.h"

#include <vector>

#include "runtime/command_line.h"

namespace {

// The pieces between "=" signs, empty ones dropped.
std::vector<std::string> splitAtEquals(const std::string& argument) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The loop runs while start <= size so that a last piece with no "=" after it is still taken;
    // at start == size that piece is empty and dropped. For example, "pwd==a=b" gives "pwd", "a"
    // and "b".
    while (start <= argument.size()) {
        size_t end = argument.find('=', start);
        if (end == std::string::npos) {
            end = argument.size();
        }
        if (end > start) {
            pieces.push_back(argument.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

bool namesASecret(const std::string& name) {
    return name.find("password") != std::string::npos || name.find("pwd") != std::string::npos;
}

std::string maskArgument(const std::string& argument) {
    std::vector<std::string> pieces = splitAtEquals(argument);
    if (pieces.empty() || !namesASecret(pieces.front())) {
        return quoteLogArgument(argument);
    }
    std::string masked = quoteLogArgument(pieces.front());
    // One "=*" goes in for each value piece, so "pwd=a=b" becomes "pwd=*=*". Empty pieces were
    // already dropped, so "pwd==a" gets a single "=*".
    for (size_t i = 1; i < pieces.size(); ++i) {
        masked += "=*";
    }
    return quoteLogArgument(masked);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::string maskCommandLine(const std::string& line) {
    std::string output;
    for (const std::string& argument : splitCommandLine(line)) {
        output += maskArgument(argument) + ' ';
    }
    return trim(output);
}
