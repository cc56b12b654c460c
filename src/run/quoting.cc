#include "run/quoting.h"

#include <cctype>
#include <cstring>

namespace kelmar {
namespace run {
namespace {

bool needsQuoting(const std::string& text) {
    static const char kTriggers[] = "\"&<>[]{}^=;!'+,`~|";
    if (text.empty()) {
        return true;
    }
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) ||
            (c != '\0' && std::strchr(kTriggers, c) != nullptr)) {
            return true;
        }
    }
    return false;
}

bool isProcessorSpecial(char c) {
    return c != '\0' && std::strchr("&<>^|()", c) != nullptr;
}

// Where the child's argument splitter is while the line is walked.
enum class SplitterPosition { Outside, Inside, AfterBackslash };

// One walk over the original (unescaped) line: the splitter position and the
// number of double quotes seen, whose parity is the command processor's own
// idea of being inside quotes. Both the escaper and its inverse drive it with
// the original bytes, so they always agree on the state.
class LineState {
  public:
    SplitterPosition position() const { return position_; }
    bool processorOutsideQuotes() const { return quotes_ % 2 == 0; }

    // Counts a double quote before the byte's own handling, as the escaper does.
    void countQuote(char c) {
        if (c == '"') {
            ++quotes_;
        }
    }

    // The splitter's move after the byte (specials never move it).
    void advance(char c) {
        switch (position_) {
            case SplitterPosition::AfterBackslash:
                position_ = SplitterPosition::Inside;
                break;
            case SplitterPosition::Inside:
                if (c == '\\') {
                    position_ = SplitterPosition::AfterBackslash;
                } else if (c == '"') {
                    position_ = SplitterPosition::Outside;
                }
                break;
            case SplitterPosition::Outside:
                if (c == '"') {
                    position_ = SplitterPosition::Inside;
                }
                break;
        }
    }

  private:
    SplitterPosition position_ = SplitterPosition::Outside;
    size_t quotes_ = 0;
};

// What escapeForShell writes in front of byte `c` (already counted).
const char* escapePrefix(const LineState& state, char c) {
    if (!isProcessorSpecial(c)) {
        return "";
    }
    switch (state.position()) {
        case SplitterPosition::Inside:
            return state.processorOutsideQuotes() ? "^" : "";
        case SplitterPosition::Outside:
            return state.processorOutsideQuotes() ? "" : "\"";
        case SplitterPosition::AfterBackslash:
            break;
    }
    return "";
}

// Whether the double quote at escaped[i], met outside argument quotes while
// the processor is inside its quotes, is one the escaper inserted before a
// special byte. An original quote there would lead into an argument where a
// special byte carries a caret, so "^ followed by a special byte is original.
bool isInsertedQuote(const std::string& escaped, size_t i) {
    if (i + 1 >= escaped.size() || !isProcessorSpecial(escaped[i + 1])) {
        return false;
    }
    if (escaped[i + 1] != '^') {
        return true;
    }
    return i + 2 >= escaped.size() || !isProcessorSpecial(escaped[i + 2]);
}

// The length of the escape sequence in front of the original byte at
// escaped[i], given the state before that byte.
size_t escapeLength(const LineState& state, const std::string& escaped, size_t i) {
    bool even = state.processorOutsideQuotes();
    switch (state.position()) {
        case SplitterPosition::Inside:
            return even && escaped[i] == '^' && i + 1 < escaped.size() ? 1 : 0;
        case SplitterPosition::Outside:
            return !even && escaped[i] == '"' && isInsertedQuote(escaped, i) ? 1 : 0;
        case SplitterPosition::AfterBackslash:
            break;
    }
    return 0;
}

}  // namespace

std::string quoteArgument(const std::string& text) {
    if (!needsQuoting(text)) {
        return text;
    }
    // Walked from the end: a run of backslashes is doubled only when it ends
    // at a double quote or at the closing quote, and only the walk backwards
    // knows that when it meets the run.
    std::string reversed;
    bool doubleBackslashes = true;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        char c = *it;
        reversed += c;
        if (c == '"' || (c == '\\' && doubleBackslashes)) {
            reversed += '\\';
            doubleBackslashes = true;
        } else {
            doubleBackslashes = false;
        }
    }
    return '"' + std::string(reversed.rbegin(), reversed.rend()) + '"';
}

std::string escapeForShell(const std::string& line) {
    std::string escaped;
    escaped.reserve(line.size() + line.size() / 4);
    LineState state;
    for (char c : line) {
        state.countQuote(c);
        escaped += escapePrefix(state, c);
        escaped += c;
        state.advance(c);
    }
    return escaped;
}

std::string unescapeForShell(const std::string& escaped) {
    std::string line;
    line.reserve(escaped.size());
    LineState state;
    for (size_t i = 0; i < escaped.size(); ++i) {
        i += escapeLength(state, escaped, i);
        char c = escaped[i];
        state.countQuote(c);
        line += c;
        state.advance(c);
    }
    return line;
}

}  // namespace run
}  // namespace kelmar
