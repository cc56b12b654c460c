#include "run/quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/command_line.h"

namespace kelmar {
namespace run {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"/opt/tarvo/admin/repository", "/opt/tarvo/admin/repository"},
        {"C:\\dir\\file", "C:\\dir\\file"},        // backslashes alone never quote
        {"a(b)%c$d*?#@", "a(b)%c$d*?#@"},          // not in the trigger set
        {"\xC3\xBC\xC3\xB1", "\xC3\xBC\xC3\xB1"},  // non-ASCII bytes are not space
        {"a b\\", "\"a b\\\\\""},                  // trailing backslash doubled
        {"a\"b", "\"a\\\"b\""},                    // quote escaped
        {"a\\\"b", "\"a\\\\\\\"b\""},              // backslash before quote: 3
        {"a\\b c", "\"a\\b c\""},                  // inner backslash stays single
        {"a\\\\ b\\\\", "\"a\\\\ b\\\\\\\\\""},    // only the final run doubles
        {"\"", "\"\\\"\""},
        {"\\\"\\", "\"\\\\\\\"\\\\\""},
        {"--id", "--id"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoteArgument(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(QuoteArgument, EveryTriggerCharacterAndWhiteSpaceQuotes) {
    const std::string triggers = "\"&<>[]{}^=;!'+,`~|";
    const std::string spaces = " \t\n\v\f\r";
    ASSERT_EQ(triggers.size(), 18u);
    for (char c : triggers + spaces) {
        std::string text = std::string("x") + c + "y";
        std::string quoted = quoteArgument(text);
        EXPECT_EQ(quoted.front(), '"') << "char " << int(c);
        EXPECT_EQ(quoted.back(), '"') << "char " << int(c);
    }
}

// Dropping an empty argument would shift "--name value" pairs in the line.
TEST(QuoteArgument, EmptyArgumentIsKeptAsAPairOfQuotes) {
    EXPECT_EQ(quoteArgument(""), "\"\"");
}

TEST(EscapeForShell, CaretsAndInsertedQuotesFollowBothParsers) {
    const std::vector<Case> cases = {
        {"prog \"a&b\"", "prog \"a&b\""},            // quoted for both parsers
        {"prog a & b", "prog a & b"},                // an operator, left alone
        {"\"x\\\"&\"", "\"x\\\"^&\""},               // processor sees & outside
        {"\"x\\\"y\" &", "\"x\\\"y\" \"&"},          // operator after odd count
        {"\"a\\\"^\"", "\"a\\\"^^\""},               // caret itself escaped
        {"\"a\\\"|<>()\"", "\"a\\\"^|^<^>^(^)\""},   // every special
        {"\"a\\\"b\\&\"", "\"a\\\"b\\&\""},          // escaped by the backslash
        {"a(b)", "a(b)"},                            // outside, even count
        {"\"x\\\"y\" a(b)", "\"x\\\"y\" a\"(b\")"},  // outside, odd count
        {"\"(x)\"", "\"(x)\""},                      // inside, odd count
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeForShell(c.input), c.expected) << "input: " << c.input;
    }
}

// Every string up to six bytes over the bytes that matter to either parser.
TEST(UnescapeForShell, InvertsEscapeForEveryShortLine) {
    const std::string alphabet = "\"\\^&(a ";
    std::vector<std::string> level = {""};
    size_t checked = 0;
    for (int length = 0; length <= 6; ++length) {
        std::vector<std::string> next;
        for (const std::string& line : level) {
            ASSERT_EQ(unescapeForShell(escapeForShell(line)), line) << "line: " << line;
            ++checked;
            if (length < 6) {
                for (char c : alphabet) {
                    next.push_back(line + c);
                }
            }
        }
        level.swap(next);
    }
    EXPECT_GT(checked, 100000u);
}

// The text layers end to end, without running anything: what the child's
// splitter reads from the unescaped line is the vector that was quoted.
TEST(Quoting, SplitterGetsBackTheQuotedArguments) {
    const std::vector<std::vector<std::string>> vectors = {
        {"x\"y", "c(d", "e"},  // odd quote count, then an unbalanced parenthesis
        {"a\"b\"c", "(", ")", "last"},
        {"", "", "after empties"},
        {"tail\\", "\\\\\"", "&^|"},
    };
    for (const auto& arguments : vectors) {
        std::string line = "prog";
        for (const std::string& argument : arguments) {
            line += ' ' + quoteArgument(argument);
        }
        std::vector<std::string> split = splitCommandLine(unescapeForShell(escapeForShell(line)));
        split.erase(split.begin());
        EXPECT_EQ(split, arguments) << "line: " << line;
    }
}

}  // namespace
}  // namespace run
}  // namespace kelmar
