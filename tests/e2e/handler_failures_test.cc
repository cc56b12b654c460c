// Product handlers that fail, hang or are left-over copies, as an operator
// meets them: the command's exit code and standard output stay as they are,
// standard error gets one line per failed handler, the debug log has the
// report whatever Debug says, and HandlerTimeout bounds a hanging handler.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installation.h"
#include "support/config_store.h"

namespace e2e {
namespace {

using test_support::dwordValue;
using test_support::textValue;

// The store of `site` with Debug and, unless 0, HandlerTimeout.
std::string storeWith(const Installation& site, bool debug, uint32_t handlerTimeout) {
    std::vector<std::string> values = {textValue("PRODUCT_ROOT_D", site.productRoot()),
                                       dwordValue("Debug", debug ? 1 : 0),
                                       dwordValue("CrashDumpsEnabled", 0)};
    if (handlerTimeout != 0) {
        values.push_back(dwordValue("HandlerTimeout", handlerTimeout));
    }
    return test_support::configStore(values);
}

// Whether process `pid` ends (or only waits to be reaped) within a second.
bool endsSoon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
        std::string stat =
            test_support::readFileIfExists("/proc/" + std::to_string(pid) + "/stat").value_or("");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// A process a handler started in the background and noted in a file; it is
// killed at the end whatever the test found.
class Background {
  public:
    explicit Background(std::string pidFile) : pidFile_(std::move(pidFile)) {}
    ~Background() {
        if (pid() > 0) {
            ::kill(pid(), SIGKILL);
        }
    }
    pid_t pid() const {
        std::string text = test_support::readFileIfExists(pidFile_).value_or("");
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

  private:
    std::string pidFile_;
};

const char kKeyNumber[] = "TRV.1.0001";

TEST(HandlerFailures, SeenOnStandardErrorAndInTheLogsWithoutFailingTheCommand) {
    struct Case {
        const char* what;
        const char* name;  // of the entry in "restart"
        // The entry's script (null: made by `make` below).
        std::string script;
        mode_t mode;
        bool debug;
        uint32_t handlerTimeout;
        std::string reason;  // of the standard-error line, after "failed"; empty: no line
        std::string logged;  // in the debug log after "Warning: " or "Info: "
        bool backgroundEnds;
    };
    const std::string ok = "#!/bin/sh\n";
    const std::string stillRunning =
        " with exit code 137: The program was still running after 1 s; it was killed with its "
        "process group.";
    const std::string marker = "touch \"$(dirname \"$0\")/../../../../leftover-ran\"\n";
    // The background sleeper's standard error goes elsewhere, so only the
    // handler's output pipe is held (and not the test's own pipe).
    const std::string sleeper =
        "sleep 60 2>/dev/null & echo $! > \"$(dirname \"$0\")/../../../../bg.pid\"\n";
    const Case cases[] = {
        {"exits 3", "exit3", ok + "echo partial answer\nexit 3\n", 0755, false, 0,
         " with exit code 3", "Exit code: 3\nOutput: partial answer\n", false},
        {"not executable", "plain", ok + "exit 0\n", 0644, false, 0,
         " with exit code 126: The program could not be started: " +
             std::string(std::strerror(EACCES)) + ".",
         "Exit code: 126\nDebugging output: The program could not be started: ", false},
        {"dangling link", "dangling", "", 0, false, 0,
         " with exit code 127: The program could not be started: " +
             std::string(std::strerror(ENOENT)) + ".",
         "Exit code: 127\nDebugging output: The program could not be started: ", false},
        {"killed by a signal", "killed", ok + "kill -KILL $$\n", 0755, false, 0,
         " with exit code 137: The program was killed by signal 9 (Killed).",
         "Exit code: 137\nDebugging output: The program was killed by signal 9 (Killed).", false},
        {"hangs, HandlerTimeout = 1", "hangs", ok + "sleep 60\n", 0755, false, 1, stillRunning,
         "Exit code: 137\nDebugging output: The program was still running after 1 s", false},
        {"forks a sleeper and waits for it, HandlerTimeout = 1", "waits", ok + sleeper + "wait\n",
         0755, false, 1, stillRunning,
         "Exit code: 137\nDebugging output: The program was still running after 1 s", true},
        {"a .dpkg-old copy", "recorder.dpkg-old", ok + marker, 0755, true, 0, "",
         " skipped: a copy left behind by a package manager or an editor", false},
        {"an editor's backup", "recorder~", ok + marker, 0755, true, 0, "",
         " skipped: a copy left behind by a package manager or an editor", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation site;
        site.writeStore(storeWith(site, c.debug, c.handlerTimeout));
        const std::string entry = site.repository() + "/restart/" + c.name;
        if (c.script.empty()) {
            ASSERT_EQ(::symlink((site.base() + "/nowhere").c_str(), entry.c_str()), 0);
        } else {
            writeFile(entry, c.script, c.mode);
        }
        Background background(site.base() + "/bg.pid");
        const std::string keyFile = site.base() + "/key.xml";
        writeFile(keyFile, issuedKey(kKeyNumber, "tarvo-win"));

        Outcome outcome = site.runCapturingErrors({"--install", "--source-file=" + keyFile});

        // A failing handler never fails the install: exit 0, nothing on standard
        // output, and the next handler still runs.
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(readFile(site.handlerLog()).find("recorder|" + site.repository() + "|install"),
                  std::string::npos);
        EXPECT_FALSE(exists(site.productRoot() + "/leftover-ran"));

        const std::string log = debugLog(site);
        if (c.reason.empty()) {
            EXPECT_EQ(outcome.err, "");
            EXPECT_NE(log.find("Info: Handler directory entry " + entry + c.logged),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(outcome.err, "corvent: handler " + entry + " failed" + c.reason + "\n");
            // The report begins with the command line, the handler first.
            const size_t report = log.find("Warning: \"" + entry + " ");
            ASSERT_NE(report, std::string::npos) << log;
            EXPECT_NE(log.find(" failed\n" + c.logged, report), std::string::npos) << log;
        }
        if (c.handlerTimeout != 0) {
            EXPECT_GE(outcome.seconds, 1.0);
            EXPECT_LT(outcome.seconds, 5.0);
        }
        if (background.pid() > 0) {
            EXPECT_EQ(endsSoon(background.pid()), c.backgroundEnds);
        }
    }
}

// Two failures, two lines; a handler that cannot run never ends the others.
TEST(HandlerFailures, OneLineForEachFailedHandler) {
    Installation site;
    writeFile(site.repository() + "/restart/first", "#!/bin/sh\nexit 1\n", 0755);
    writeFile(site.repository() + "/restart/second", "#!/bin/sh\nexit 2\n", 0755);
    const std::string keyFile = site.base() + "/key.xml";
    writeFile(keyFile, issuedKey(kKeyNumber, "tarvo-win"));

    Outcome outcome = site.runCapturingErrors({"--install", "--source-file=" + keyFile});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "");
    const std::string first =
        "corvent: handler " + site.repository() + "/restart/first failed with exit code 1\n";
    const std::string second =
        "corvent: handler " + site.repository() + "/restart/second failed with exit code 2\n";
    EXPECT_TRUE(outcome.err == first + second || outcome.err == second + first) << outcome.err;
}

}  // namespace
}  // namespace e2e
