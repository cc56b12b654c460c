/*
 * Tests the texts made from a failed or refused handler. failureLine and untrustedLine give one
 * line for standard error: tool name, handler path and reason, with line feeds joined, control, C1
 * and bidirectional characters and invalid UTF-8 escaped, and overlong text cut. failureLogText
 * gives the fuller text for the logs, bounded by kLoggedReportLimit. A failure is either a
 * run::ExecFailed, carrying a status, output and notes, or any other std::exception, whose message
 * is used.
 */
#include "handlers/handler_failure.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "run/exec_failed.h"

namespace kelmar {
namespace key {
namespace {

const char kHandler[] = "/srv/repo/restart/web";
// The command-line text an ExecFailed carries; only the case without an exit code shows it on the
// line.
const char kLine[] = "\"/srv/repo/restart/web /srv/repo install --id K1 --product web\" failed";

// Passes true, so the status is shown as an exit code; the output is kept in the failure but stays
// out of the one line, as the expected lines show.
run::ExecFailed runFailure(int status, const std::string& output, const std::string& notes) {
    return run::ExecFailed(kLine, true, status, output, notes);
}

// Each kind of failure gives one line that says which handler and why; the
// handler's output stays in the logs.
TEST(HandlerFailure, OneLineForEachKindOfFailure) {
    struct Case {
        const char* what;
        std::shared_ptr<std::exception> failure;
        std::string handler;
        std::string line;
    };
    const std::string prefix = "corvent: handler /srv/repo/restart/web failed";
    // An ExecFailed gives " with exit code N" and, when it has notes, a colon and the notes with
    // line feeds turned into spaces. Any other exception gives a colon and its message with inner
    // line feeds turned into "; ". Trailing line feeds are dropped and one ends the line, e.g.
    // notes "A.\nB.\n" become ": A. B.".
    const Case cases[] = {
        {"non-zero status", std::make_shared<run::ExecFailed>(runFailure(3, "oops\n", "")),
         kHandler, prefix + " with exit code 3\n"},
        {"killed by a signal",
         std::make_shared<run::ExecFailed>(
             runFailure(137, "", "The program was killed by signal 9 (Killed).\n")),
         kHandler, prefix + " with exit code 137: The program was killed by signal 9 (Killed).\n"},
        {"cannot be started",
         std::make_shared<run::ExecFailed>(
             runFailure(126, "", "The program could not be started: Permission denied.\n")),
         kHandler,
         prefix + " with exit code 126: The program could not be started: Permission denied.\n"},
        {"two notes",
         std::make_shared<run::ExecFailed>(
             runFailure(137, "", "The program was still running.\nThe rest was discarded.\n")),
         kHandler,
         prefix + " with exit code 137: The program was still running. The rest was discarded.\n"},
        {"invalid features answer",
         std::make_shared<std::runtime_error>("Invalid handler output: products 1 2\nx 1\n"),
         kHandler, prefix + ": Invalid handler output: products 1 2; x 1\n"},
        {"process cannot be created",
         std::make_shared<std::runtime_error>(
             "failed to execute event\nSystem error: Resource temporarily unavailable"),
         kHandler,
         prefix + ": failed to execute event; System error: Resource temporarily unavailable\n"},
        {"control characters in the name and the output",
         std::make_shared<std::runtime_error>("Invalid output: a\tb\x1b[2J\n"),
         "/srv/repo/restart/we\nb\r",
         "corvent: handler /srv/repo/restart/we\\x0Ab\\x0D failed: "
         "Invalid output: a\\x09b\\x1B[2J\n"},
        {"C1, bidirectional controls and bytes that are not UTF-8",
         std::make_shared<std::runtime_error>("Invalid output: \xc2\x9b" "2J \xe2\x80\xae" "x \xff\n"),
         kHandler, prefix + ": Invalid output: \\u009B2J \\u202Ex \\xFF\n"},
        {"an exit code without notes", std::make_shared<run::ExecFailed>(runFailure(0, "", "")),
         kHandler, prefix + " with exit code 0\n"},
        {"no exit code", std::make_shared<run::ExecFailed>(kLine, false, 0, "", ""), kHandler,
         prefix + ": " + kLine + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureLine("corvent", c.handler, *c.failure), c.line);
    }
}

// A megabyte of output cannot become a line: the message is cut, never
// inside a UTF-8 sequence, and says so.
// A handler that was not run is one line too, whatever its file name holds.
TEST(HandlerFailure, UntrustedHandlerIsOneLine) {
    // The line reads "handler PATH not run: REASON"; the second check shows that both the path and
    // the reason are escaped, control bytes becoming \xNN.
    EXPECT_EQ(
        untrustedLine("corvent", kHandler, std::string(kHandler) + " can be written by its group"),
        "corvent: handler /srv/repo/restart/web not run: /srv/repo/restart/web can be "
        "written by its group\n");
    EXPECT_EQ(untrustedLine("corvent", "/srv/repo/restart/a\nb\x1b[2J",
                            "the folder /srv/x\ry can be written by every user"),
              "corvent: handler /srv/repo/restart/a\\x0Ab\\x1B[2J not run: the folder /srv/x\\x0Dy "
              "can be "
              "written by every user\n");
}

TEST(HandlerFailure, LongMessagesAreCutOnACharacterBoundary) {
    // A filler of 0, 1 or 2 bytes shifts the two-byte characters, so the byte limit lands on
    // either byte of a character and the cut must step back in each alignment.
    for (size_t filler : {0u, 1u, 2u}) {
        SCOPED_TRACE(filler);
        std::string output = std::string(filler, 'x');
        while (output.size() < 2 * 1024 * 1024) {
            output += "\xc3\xbc";  // two bytes a character
        }
        std::string line =
            failureLine("corvent", kHandler, std::runtime_error("Invalid output: " + output));
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        // At most 500 bytes, ending in "..." and a line feed; the text before that ends on a
        // complete two-byte sequence, not half of one.
        EXPECT_LE(line.size(), 500u);
        EXPECT_EQ(line.substr(line.size() - 4), "...\n");
        const std::string kept = line.substr(0, line.size() - 4);
        EXPECT_EQ(kept.substr(kept.size() - 2), "\xc3\xbc");
    }
}

TEST(HandlerFailure, LogTextIsTheReportOrNamesTheHandler) {
    run::ExecFailed failure = runFailure(3, "oops\n", "");
    // An ExecFailed is logged as its own report, output included; any other error is prefixed with
    // the handler path and keeps its line feeds.
    EXPECT_EQ(failureLogText(kHandler, failure),
              std::string(kLine) + "\nExit code: 3\nOutput: oops\n");
    EXPECT_EQ(failureLogText(kHandler, std::runtime_error("Invalid output: a\nb\n")),
              "Handler /srv/repo/restart/web failed: Invalid output: a\nb\n");
}

TEST(HandlerFailure, LogTextIsBounded) {
    run::ExecFailed failure = runFailure(0, std::string(1024 * 1024, 'y'), "");
    const std::string report = failure.what();
    std::string text = failureLogText(kHandler, failure);
    // For a report of R bytes over the limit, the text is its first kLoggedReportLimit bytes plus
    // a note counting the R minus kLoggedReportLimit bytes dropped.
    const std::string note =
        "\n[" + std::to_string(report.size() - kLoggedReportLimit) + " more bytes not logged]";
    ASSERT_EQ(text.size(), kLoggedReportLimit + note.size());
    EXPECT_EQ(text.substr(0, kLoggedReportLimit), report.substr(0, kLoggedReportLimit));
    EXPECT_EQ(text.substr(kLoggedReportLimit), note);

    // A report exactly at the limit comes back whole, with no note, so cutting starts only above
    // it.
    std::string exact(kLoggedReportLimit, 'z');
    EXPECT_EQ(failureLogText(kHandler, run::ExecFailed(exact, false, 0, "", "")), exact);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
