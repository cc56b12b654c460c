#include "runtime/command_line.h"

#include <cstring>

namespace {

bool isSeparator(char c) {
    return c == ' ' || c == '\t';
}

// The program path: quotes only toggle quoting, backslashes are literal.
size_t readProgramName(const std::string& line, std::string& name) {
    bool quoted = false;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && isSeparator(c)) {
            break;
        } else {
            name += c;
        }
    }
    return i;
}

size_t countBackslashes(const std::string& line, size_t i) {
    size_t n = 0;
    while (i + n < line.size() && line[i + n] == '\\') {
        ++n;
    }
    return n;
}

// One argument after the program path, starting at `i` (not a separator).
// Returns the position just past it.
size_t readArgument(const std::string& line, size_t i, std::string& argument) {
    bool quoted = false;
    while (i < line.size() && (quoted || !isSeparator(line[i]))) {
        size_t backslashes = countBackslashes(line, i);
        i += backslashes;
        if (i < line.size() && line[i] == '"') {
            argument.append(backslashes / 2, '\\');
            if (backslashes % 2 == 1) {
                argument += '"';
            } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                argument += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            ++i;
        } else {
            argument.append(backslashes, '\\');
            if (backslashes == 0) {
                argument += line[i++];
            }
        }
    }
    return i;
}

size_t skipSeparators(const std::string& line, size_t i) {
    while (i < line.size() && isSeparator(line[i])) {
        ++i;
    }
    return i;
}

// Length of the UTF-8 encoded Unicode white space starting at `i`, or 0.
// The wide-character classification of the original platform counts these
// too, so an argument holding one is quoted in the log.
size_t unicodeSpaceLength(const std::string& s, size_t i) {
    static const char* const kSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const char* space : kSpaces) {
        size_t n = std::strlen(space);
        if (s.compare(i, n, space) == 0) {
            return n;
        }
    }
    return 0;
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool needsQuoting(const std::string& argument) {
    static const char kTriggers[] = "\"&<>()[]{}^=;!'+,`~|";
    if (argument.empty()) {
        return true;
    }
    for (size_t i = 0; i < argument.size(); ++i) {
        char c = argument[i];
        if (isAsciiSpace(c) || std::strchr(kTriggers, c) != nullptr ||
            unicodeSpaceLength(argument, i) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> arguments(1);
    size_t i = skipSeparators(line, readProgramName(line, arguments.front()));
    while (i < line.size()) {
        arguments.emplace_back();
        i = skipSeparators(line, readArgument(line, i, arguments.back()));
    }
    return arguments;
}

std::string quoteLogArgument(const std::string& argument) {
    if (!needsQuoting(argument)) {
        return argument;
    }
    // Walk backwards so that we know whether a run of backslashes ends at a
    // quote or at the end (the closing quote follows): only then is it doubled.
    std::string reversed;
    bool beforeQuote = true;
    for (auto it = argument.rbegin(); it != argument.rend(); ++it) {
        char c = *it;
        reversed += c;
        if (c == '"') {
            reversed += '\\';
            beforeQuote = true;
        } else if (c == '\\') {
            if (beforeQuote) {
                reversed += '\\';
            }
        } else {
            beforeQuote = false;
        }
    }
    return '"' + std::string(reversed.rbegin(), reversed.rend()) + '"';
}

std::string joinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += quoteLogArgument(argv[i]);
    }
    return line;
}
