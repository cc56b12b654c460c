/*
 * Tests the splitting and quoting of command lines. Table cases check that splitCommandLine
 * follows the argv rules (backslash runs before quotes, quote toggles, doubled quotes, the
 * program-name rule) and that quoteLogArgument leaves plain arguments bare but quotes the rest.
 * Round-trip tests then pass quoteLogArgument output back through splitCommandLine, one argument
 * at a time and all together. A last test checks that joinCommandLine joins with single spaces and
 * splits back to the same vector.
 */
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Args expected;
};

// Each C literal is unescaped once before these rules apply. For example, "prog a\\\"b" is the
// line prog a\"b, where one backslash (2n+1 with n=0) before a quote gives no backslash and a
// literal quote, so the argument is a"b.
const SplitCase kSplitCases[] = {
    {"prog a b c", {"prog", "a", "b", "c"}},
    {"prog \t a\tb  ", {"prog", "a", "b"}},
    {"prog \"a b\" c", {"prog", "a b", "c"}},
    {"prog a\"b c\"d", {"prog", "ab cd"}},
    // Backslashes are literal unless a quote follows them.
    {"prog a\\b a\\\\b \\\\\\\\", {"prog", "a\\b", "a\\\\b", "\\\\\\\\"}},
    {"prog a\\ b", {"prog", "a\\", "b"}},
    // 2n+1 backslashes + quote: n backslashes and a literal quote.
    {"prog a\\\"b", {"prog", "a\"b"}},
    {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
    // 2n backslashes + quote: n backslashes and a toggle.
    {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},
    {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
    // "" inside a quoted run is a literal quote and the run goes on.
    {"prog \"a\"\"b c\"", {"prog", "a\"b c"}},
    {"prog \"a\"\"\"", {"prog", "a\""}},
    {"prog \"\"\"\" x", {"prog", "\"", "x"}},
    // Outside a run "" is an empty quoted run.
    {"prog a\"\"b", {"prog", "ab"}},
    {"prog \"\" \"\"", {"prog", "", ""}},
    {"prog \"unterminated arg", {"prog", "unterminated arg"}},
    {"prog \"", {"prog", ""}},
    // Only space and tab separate.
    {"prog a\nb\rc\vd", {"prog", "a\nb\rc\vd"}},
    {"prog \"\xC3\xA4 \xE2\x82\xAC\" \xE6\x97\xA5",
     {"prog", "\xC3\xA4 \xE2\x82\xAC", "\xE6\x97\xA5"}},
    // Program-name rule: quotes toggle anywhere, backslashes stay literal.
    {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
    {"\"C:\\dir\\\"x y", {"C:\\dir\\x", "y"}},
    {"C:\\dir\\\\\"a b\" c", {"C:\\dir\\\\a b", "c"}},
    {"pr\\\"og x", {"pr\\og x"}},
    {"\"\" a", {"", "a"}},
    // The program path is always there, possibly empty.
    {"", {""}},
    {"   ", {""}},
    {" a b", {"", "a", "b"}},
    {"prog", {"prog"}},
};

TEST(SplitCommandLine, FollowsTheArgvRules) {
    for (const SplitCase& c : kSplitCases) {
        EXPECT_EQ(splitCommandLine(c.line), c.expected) << "line: [" << c.line << "]";
    }
}

struct QuoteCase {
    std::string argument;
    std::string expected;
};

const QuoteCase kQuoteCases[] = {
    {"", "\"\""},
    {"abc", "abc"},
    {"/usr/bin/x-y_z.1:2@3#4$5%6*7?8", "/usr/bin/x-y_z.1:2@3#4$5%6*7?8"},
    {"a\\b", "a\\b"},
    {"\xC3\xA4\xE6\x97\xA5", "\xC3\xA4\xE6\x97\xA5"},
    {"a b", "\"a b\""},
    {"a\tb", "\"a\tb\""},
    {"a\nb", "\"a\nb\""},
    {"--db-password=*=*", "\"--db-password=*=*\""},
    {"a\"b", "\"a\\\"b\""},
    {"\"", "\"\\\"\""},
    // Backslashes are doubled only in a run that ends at a quote or at the end.
    {"a\\ b", "\"a\\ b\""},
    {"a b\\", "\"a b\\\\\""},
    {"a b\\\\", "\"a b\\\\\\\\\""},
    {"a\\\"b", "\"a\\\\\\\"b\""},
    {"x=\\\\\"", "\"x=\\\\\\\\\\\"\""},
    {"\\ \\a\\", "\"\\ \\a\\\\\""},
    // No-break space and ideographic space count as white space.
    {"a\xC2\xA0"
     "b",
     "\"a\xC2\xA0"
     "b\""},
    {"a\xE3\x80\x80"
     "b",
     "\"a\xE3\x80\x80"
     "b\""},
};

TEST(QuoteLogArgument, QuotesOnlyWhatNeedsIt) {
    for (const QuoteCase& c : kQuoteCases) {
        EXPECT_EQ(quoteLogArgument(c.argument), c.expected) << "argument: [" << c.argument << "]";
    }
}

// The size check keeps the literal at twenty characters, so a character dropped from the string
// cannot quietly shrink the loop.
TEST(QuoteLogArgument, EveryTriggerCharacterQuotes) {
    const std::string triggers = "\"&<>()[]{}^=;!'+,`~|";
    ASSERT_EQ(triggers.size(), 20u);
    for (char trigger : triggers) {
        std::string argument = std::string("a") + trigger + "b";
        std::string quoted = quoteLogArgument(argument);
        EXPECT_EQ(quoted.front(), '"') << argument;
        EXPECT_EQ(quoted.back(), '"') << argument;
        EXPECT_NE(quoted, argument);
    }
}

// These arguments cover the inputs the splitter finds hardest: empties, bare spaces, quotes,
// backslash runs before a quote or at the end, non-ASCII bytes and no-break space. The loop adds
// each trigger alone and then followed by a trailing backslash, which quoting must double.
Args hostileArguments() {
    Args args = {
        "",
        " ",
        "plain",
        "a b",
        "a\tb",
        "\"",
        "\"\"",
        "a\"b",
        "\"a b\"",
        "\\",
        "\\\\",
        "a\\",
        "a\\\\",
        "a b\\",
        "a\\\"b",
        "a\\\\\"b",
        "\\\"",
        "a\\b c",
        "\\\\server\\share\\dir name\\",
        "--password=x=y",
        "--source-file='key file'",
        "line\nbreak\r\n",
        "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        "a\xC2\xA0"
        "b",
        "  leading and trailing  ",
        "\"\\\"\\\\\"",
    };
    for (char trigger : std::string("\"&<>()[]{}^=;!'+,`~|")) {
        args.push_back(std::string(1, trigger));
        args.push_back(std::string("x") + trigger + "\\");
    }
    return args;
}

// Each result must have exactly two elements, so an empty or all-space argument must come back as
// itself and not vanish or split apart.
TEST(CommandLineRoundTrip, EachHostileArgumentComesBack) {
    for (const std::string& argument : hostileArguments()) {
        std::string line = "prog " + quoteLogArgument(argument);
        EXPECT_EQ(splitCommandLine(line), (Args{"prog", argument}))
            << "argument: [" << argument << "] line: [" << line << "]";
    }
}

// The first element goes through the program-name rule, where backslashes stay literal. This path
// has none, so the same quoting splits back correctly.
TEST(CommandLineRoundTrip, AllHostileArgumentsInOneLineComeBack) {
    Args argv = {"/opt/tarvo/bin/corvent"};
    Args hostile = hostileArguments();
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    std::string line;
    for (const std::string& argument : argv) {
        line += (line.empty() ? "" : " ") + quoteLogArgument(argument);
    }
    EXPECT_EQ(splitCommandLine(line), argv);
}

// The space makes quoteLogArgument quote the path, and the program-name rule then keeps it as one
// element.
TEST(CommandLineRoundTrip, ProgramPathWithSpacesComesBack) {
    const std::string path = "/opt/my tools/corvent";
    EXPECT_EQ(splitCommandLine(quoteLogArgument(path) + " --fetch"), (Args{path, "--fetch"}));
}

TEST(JoinCommandLine, QuotesEachArgumentAndSplitsBack) {
    const char* argv[] = {"/opt/tarvo/bin/corvent", "--install", "--source-file=/tmp/my key",
                          "", "a\\"};
    std::string line = joinCommandLine(5, argv);
    EXPECT_EQ(line, "/opt/tarvo/bin/corvent --install \"--source-file=/tmp/my key\" \"\" a\\");
    EXPECT_EQ(splitCommandLine(line), Args(argv, argv + 5));
    // A count of zero gives an empty line, which the split table maps to {""}, not to an empty
    // vector.
    EXPECT_EQ(joinCommandLine(0, argv), "");
}

}  // namespace
