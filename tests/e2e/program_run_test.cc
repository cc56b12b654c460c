// The runner the end-to-end tests share. Its deadline and its report of a
// child that could not be set up only come into play when something goes
// wrong, so passing runs never show whether they work: these runs go wrong
// on purpose.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/installation.h"
#include "e2e/program_run.h"

namespace e2e {
namespace {

using ::testing::AnyOf;
using ::testing::StartsWith;

// A handler that sleeps past the deadline holds the install up; the runner
// kills the program at the deadline instead of waiting for the handler.
TEST(ProgramRun, AChildStillRunningAtTheDeadlineIsKilled) {
    Installation site;
    const double handlerSeconds = 5;
    writeFile(site.repository() + "/restart/stalls",
              "#!/bin/sh\nexec sleep " + std::to_string(static_cast<int>(handlerSeconds)) + "\n",
              0755);
    const std::string key = site.base() + "/key.xml";
    writeFile(key, issuedKey("TRV.1.0001", "tarvo-win"));
    RunOptions options;
    options.deadlineSeconds = 1;

    const Outcome outcome = runProgram(site, {"--install", "--source-file=" + key}, options);

    EXPECT_TRUE(outcome.timedOut);
    EXPECT_TRUE(outcome.signalled);
    EXPECT_EQ(outcome.exitCode, 128 + SIGKILL);
    EXPECT_EQ(outcome.setupFailure, "");
    EXPECT_GE(outcome.seconds, options.deadlineSeconds);
    EXPECT_LT(outcome.seconds, handlerSeconds - 1);
}

// A mount that cannot be made stops the child before exec, and the outcome
// says which step failed rather than passing 126 off as the program's.
TEST(ProgramRun, AStepThatFailsBeforeExecIsReported) {
    Installation site;
    RunOptions options;
    options.binds = {{site.base() + "/absent", site.base() + "/also-absent"}};

    const Outcome outcome = runProgram(site, {"--version"}, options);

    EXPECT_EQ(outcome.exitCode, 126);
    EXPECT_FALSE(outcome.signalled);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.out, "");
    // Without root already the namespace fails.
    EXPECT_THAT(outcome.setupFailure, AnyOf(StartsWith("bind-mounting: No such file or directory"),
                                            StartsWith("making a mount namespace: ")));
}

}  // namespace
}  // namespace e2e
