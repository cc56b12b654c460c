// Product handlers run as root after every change, so nothing that another
// local user or the caller controls may steer them: a handler that another
// user could have changed is not run (a Warning line instead, and --check
// names it), the caller's environment and standard input never reach a
// handler, and a process a handler leaves running never holds the command up.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"
#include "support/config_store.h"

namespace e2e {
namespace {

const char kKeyNumber[] = "TRV.1.0001";

uid_t nobody() {
    const struct passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

// A handler that leaves a marker file named after itself when it runs.
std::string markerScript(const Installation& site, const std::string& name) {
    return "#!/bin/sh\ntouch '" + site.base() + "/ran-" + name + "'\n";
}

std::string installKey(const Installation& site) {
    const std::string keyFile = site.base() + "/key.xml";
    writeFile(keyFile, issuedKey(kKeyNumber, "tarvo-win"));
    return "--source-file=" + keyFile;
}

// How a handler is put in place: returns what the Warning says of it.
using Arrangement = std::function<std::string(const Installation&, const std::string& entry)>;

// The handler `arrange` puts in place is not run by an install, which says
// so on standard error and in the debug log, and --check names it; the sound
// handler beside it runs.
void expectNotRun(const Arrangement& arrange) {
    Installation site;
    const std::string entry = site.repository() + "/restart/handler";
    const std::string reason = arrange(site, entry);

    const Outcome install = site.runCapturingErrors({"--install", installKey(site)});

    EXPECT_EQ(install.exitCode, 0);
    EXPECT_EQ(install.out, "");
    EXPECT_EQ(install.err, "corvent: handler " + entry + " not run: " + reason + "\n");
    EXPECT_FALSE(exists(site.base() + "/ran-handler"));
    EXPECT_NE(readFile(site.handlerLog()).find("recorder|" + site.repository() + "|install"),
              std::string::npos);
    EXPECT_NE(debugLog(site).find("Warning: Handler " + entry + " not run: " + reason),
              std::string::npos)
        << debugLog(site);

    const Outcome check = site.run({"--check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("handler-unsafe: The product handler " + entry +
                             " is not run, because " + reason),
              std::string::npos)
        << check.out;
}

TEST(HandlerTrust, HandlersOthersMayWriteAreNotRun) {
    struct Case {
        const char* what;
        Arrangement arrange;
    };
    const std::vector<Case> cases = {
        {"writable by its group",
         [](const Installation& site, const std::string& entry) {
             writeFile(entry, markerScript(site, "handler"), 0775);
             return entry + " can be written by its group";
         }},
        {"a link to a program in a folder everybody may write",
         [](const Installation& site, const std::string& entry) {
             const std::string folder = site.base() + "/open";
             test_support::makeDirectories(folder);
             EXPECT_EQ(::chmod(folder.c_str(), 0777), 0);
             writeFile(folder + "/program", markerScript(site, "handler"), 0755);
             EXPECT_EQ(::symlink((folder + "/program").c_str(), entry.c_str()), 0);
             return "the folder " + folder + " can be written by every user";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectNotRun(c.arrange);
    }
}

TEST(HandlerTrust, HandlersOfAnotherUserAreNotRun) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    struct Case {
        const char* what;
        Arrangement arrange;
    };
    const std::vector<Case> cases = {
        {"owned by nobody",
         [](const Installation& site, const std::string& entry) {
             writeFile(entry, markerScript(site, "handler"), 0755);
             EXPECT_EQ(::chown(entry.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
             return entry + " belongs to user nobody";
         }},
        {"a link to a program of nobody's",
         [](const Installation& site, const std::string& entry) {
             const std::string folder = site.base() + "/theirs";
             test_support::makeDirectories(folder);
             EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
             writeFile(folder + "/program", markerScript(site, "handler"), 0755);
             EXPECT_EQ(::chown((folder + "/program").c_str(), nobody(), static_cast<gid_t>(-1)), 0);
             EXPECT_EQ(::symlink((folder + "/program").c_str(), entry.c_str()), 0);
             return folder + "/program belongs to user nobody";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectNotRun(c.arrange);
    }
}

// Runs the program with `environment` (the installation's own values are
// added) and `input` waiting on its standard input, a pipe; standard output
// and standard error captured.
Outcome runWithEnvironmentAndInput(const Installation& site, std::vector<std::string> environment,
                                   const std::string& input,
                                   const std::vector<std::string>& arguments) {
    RunOptions options;
    options.plainEnvironment = true;
    options.environment = std::move(environment);
    options.input = input;
    options.captureErrors = true;
    return runProgram(site, arguments, options);
}

// Whatever the caller's environment and standard input hold, a handler gets
// PATH and LANG only and reads nothing: BASH_ENV would make a bash handler
// run the caller's file first, LD_PRELOAD load the caller's library into it.
TEST(HandlerTrust, HandlersGetAFixedEnvironmentAndNoStandardInput) {
    Installation site;
    const std::string bashEnvMarker = site.base() + "/bash-env-ran";
    writeFile(site.base() + "/bash-env", "touch '" + bashEnvMarker + "'\n", 0644);
    const std::string environmentFile = site.base() + "/handler-env";
    const std::string inputFile = site.base() + "/handler-input";
    writeFile(site.repository() + "/restart/inspector",
              "#!/bin/bash\n/usr/bin/env > '" + environmentFile + "'\ncat > '" + inputFile + "'\n",
              0755);

    const Outcome run = runWithEnvironmentAndInput(
        site,
        {"BASH_ENV=" + site.base() + "/bash-env", "LD_PRELOAD=/nonexistent/corvent-test.so",
         "CORVENT_CALLER_SECRET=3f9a1c"},
        "meant for the command, not the handlers\n", {"--install", installKey(site)});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(exists(bashEnvMarker));
    // What bash itself sets for the programs it starts is not the caller's.
    std::set<std::string> received;
    for (const std::string& line : test_support::lines(readFile(environmentFile))) {
        const std::string name = line.substr(0, line.find('='));
        if (name != "PWD" && name != "SHLVL" && name != "_") {
            received.insert(line);
        }
    }
    EXPECT_EQ(received,
              (std::set<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"}));
    EXPECT_EQ(readFile(inputFile), "");
}

// A handler that starts a process and ends while that process still holds
// its standard output open: the command ends when the handler does, with a
// HandlerTimeout or without, the handler is no failure, and the process is
// left alone (it may be the service the handler restarted).
TEST(HandlerTrust, AProcessAHandlerLeavesRunningNeverHoldsTheCommand) {
    for (uint32_t timeout : {0u, 20u}) {
        SCOPED_TRACE("HandlerTimeout " + std::to_string(timeout));
        Installation site;
        std::vector<std::string> store = {
            test_support::textValue("PRODUCT_ROOT_D", site.productRoot()),
            test_support::dwordValue("CrashDumpsEnabled", 0)};
        if (timeout != 0) {
            store.push_back(test_support::dwordValue("HandlerTimeout", timeout));
        }
        site.writeStore(test_support::configStore(store));
        const std::string pidFile = site.base() + "/left.pid";
        // Its standard error is the command's, which the test reads to its
        // end.
        writeFile(site.repository() + "/restart/leaves",
                  "#!/bin/sh\n( sleep 30 ) 2>/dev/null & echo $! > '" + pidFile + "'\nexit 0\n",
                  0755);

        const Outcome outcome = site.runCapturingErrors({"--install", installKey(site)});

        const std::string pid = test_support::readFileIfExists(pidFile).value_or("");
        ASSERT_FALSE(pid.empty());
        const pid_t left = static_cast<pid_t>(std::stol(pid));
        EXPECT_EQ(::kill(left, 0), 0) << "the process the handler left is gone";
        ::kill(left, SIGKILL);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_LT(outcome.seconds, 5.0 * kTimeScale);
    }
}

}  // namespace
}  // namespace e2e
