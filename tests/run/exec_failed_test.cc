/*
 * Tests ExecFailed and throwSystemError. An ExecFailed report is the message followed by optional
 * sections: "Exit code", present only when hasExitCode is set, and "Output" and "Debugging
 * output", present only when non-empty. what() and the text field both return this report, while
 * the std::runtime_error base keeps just the message.
 */
#include "run/exec_failed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "run/system_error.h"

namespace kelmar {
namespace run {
namespace {

// One row: the constructor inputs and the exact report they should produce.
struct ReportCase {
    bool hasExitCode;
    int exitCode;
    std::string output;
    std::string debuggingOutput;
    std::string expected;
};

TEST(ExecFailed, ReportTextSections) {
    // Output ending without a newline gets one only when a debugging section follows: "no newline"
    // then "dbg" gives "Output: no newline\nDebugging output: dbg", while "out" alone stays
    // unterminated.
    const std::vector<ReportCase> cases = {
        {true, 3, "one line\n", "", "cmd failed\nExit code: 3\nOutput: one line\n"},
        {true, 5, "", "", "cmd failed\nExit code: 5\n"},
        {true, -1, "", "", "cmd failed\nExit code: -1\n"},
        {false, 7, "", "", "cmd failed"},
        {false, 0, "out", "", "cmd failed\nOutput: out"},
        {true, 1, "no newline", "dbg",
         "cmd failed\nExit code: 1\nOutput: no newline\n"
         "Debugging output: dbg"},
        {true, 1, "", "dbg\n", "cmd failed\nExit code: 1\nDebugging output: dbg\n"},
        {true, 1, "out\n", "dbg", "cmd failed\nExit code: 1\nOutput: out\nDebugging output: dbg"},
    };
    for (const ReportCase& c : cases) {
        ExecFailed failure("cmd failed", c.hasExitCode, c.exitCode, c.output, c.debuggingOutput);
        EXPECT_EQ(std::string(failure.what()), c.expected);
        EXPECT_EQ(failure.text, c.expected);
    }
}

TEST(ExecFailed, EmptyMessageStartsWithTheFirstSection) {
    // With an empty message the report starts at the first section, with no leading newline.
    EXPECT_EQ(std::string(ExecFailed("", false, 0, "out", "").what()), "Output: out");
}

TEST(ExecFailed, RuntimeErrorPartHoldsTheMessageOnly) {
    ExecFailed failure("cmd failed", true, 2, "x", "");
    // The qualified call reaches the base class's what(), which holds only the message, unlike the
    // full report above.
    EXPECT_STREQ(failure.std::runtime_error::what(), "cmd failed");
}

// The handler runner keeps heap copies under shared_ptr<std::exception>.
TEST(ExecFailed, HeapCopyKeepsTypeAndFields) {
    std::shared_ptr<std::exception> kept;
    try {
        throw ExecFailed("cmd failed", true, 4, "out\n", "");
    } catch (const ExecFailed& e) {
        // The copy is built as an ExecFailed, so it can be cast back and its what() still returns
        // the whole report through a std::exception pointer.
        kept = std::make_shared<ExecFailed>(e);
    }
    auto copy = std::dynamic_pointer_cast<ExecFailed>(kept);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->exitCode, 4);
    EXPECT_TRUE(copy->hasExitCode);
    EXPECT_EQ(copy->output, "out\n");
    EXPECT_STREQ(kept->what(), "cmd failed\nExit code: 4\nOutput: out\n");
}

TEST(RunThrowSystemError, MessageNamesContextAndSystemText) {
    try {
        // The message is the context, then "\nSystem error: ", then the strerror text for the
        // error code.
        throwSystemError("failed to execute event", EMFILE);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("failed to execute event\nSystem error: ") + std::strerror(EMFILE));
    }
}

}  // namespace
}  // namespace run
}  // namespace kelmar
