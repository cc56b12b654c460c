/*
 * Covers consoleMain, which runs a vconsoleapp command and turns its outcome into an exit code, a
 * report on standard output, and event-log entries routed by the store's Debug value. In-process
 * tests redirect stdout through StdoutCapture and read the event log through LogCaptureTest. Tests
 * that change process-wide state, such as a closed descriptor or a new handler left installed, run
 * in a child process. The Program tests spawn the built binary with a store path that does not
 * exist.
 */
#include "frontend/console_main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/vconsoleapp.h"
#include "log_capture.h"
#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/out_of_memory.h"
#include "runtime/thread_cancelation.h"
#include "support/sanitizer.h"

extern char** environ;

namespace {

using Flags = std::array<bool, 6>;

TEST(ConsoleRouting, ConsoleForResultsAndErrorsEventLogByDebug) {
    struct Case {
        bool debug;
        Flags console;
        Flags eventLog;
    };
    const Case cases[] = {
        {false, {false, false, true, true, true, true}, {false, false, false, true, true, true}},
        {true, {false, false, true, true, true, true}, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        LogManager& log = LogManager::instance();
        // Filling with the opposite of the expected first flag means at least that entry must be
        // written by setConsoleRouting for the check to pass.
        log.console.fill(!c.console[0]);
        log.eventLog.fill(!c.eventLog[0]);
        // Without debug, the console and event-log rows differ only in entry 2; with debug, every
        // event-log entry is on and the console row is unchanged.
        setConsoleRouting(log, c.debug);
        EXPECT_EQ(log.console, c.console) << "debug " << c.debug;
        EXPECT_EQ(log.eventLog, c.eventLog) << "debug " << c.debug;
    }
    // The log manager is a process singleton; it is reset so later tests do not inherit these
    // flags.
    LogManager::instance().resetForTesting();
}

// Standard output of this process, redirected into a file while it lives.
class StdoutCapture {
  public:
    StdoutCapture() {
        // Flushing first sends text already buffered for the real stdout there, not into the
        // capture file.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        // From here on, descriptor 1 writes into the temporary file until restore puts the saved
        // descriptor back.
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        // Restoring again is harmless: restore acts only while saved_ is still a descriptor.
        restore();
        std::fclose(file_);
    }
    std::string text() {
        // Restoring flushes stdout, so everything printed while capturing is in the file before it
        // is read from the start.
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            out.append(buffer, got);
        }
        return out;
    }

  private:
    void restore() {
        // saved_ is -1 once restored, which makes restore idempotent between text() and the
        // destructor.
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

class FailingApp : public vconsoleapp {
  public:
    vconsoleapp* currentDuringGo = nullptr;
    bool fail = true;
    int go(int, const char* const*) override {
        // Recorded inside go so the test can compare it with vconsoleapp::current() after
        // consoleMain returns.
        currentDuringGo = vconsoleapp::current();
        if (fail) {
            throw std::runtime_error("boom");
        }
        return 0;
    }
};

// A regular expression: the message comes first, then one "   at" line per context from the inner
// start frame to the outer run frame. The line numbers vary, so they match \d+.
const char* const kErrorReport =
    "boom\n"
    "   at Unable to execute console command: '--cmd'\\(vconsoleapp::start line \\d+\\)\n"
    "   at Unable to execute command: 'corvent --cmd'\\(vconsoleapp::run line \\d+\\)";

class ConsoleMainTest : public LogCaptureTest {
  protected:
    int consoleMainFor(vconsoleapp& app, std::initializer_list<std::string> args,
                       std::string& out) {
        Argv argv(args);
        // The capture lives only inside this helper, so stdout is restored before the test
        // inspects anything.
        StdoutCapture capture;
        int code = consoleMain(app, argv.argc(), argv.argv());
        out = capture.text();
        return code;
    }
};

TEST_F(ConsoleMainTest, ErrorGoesToStandardOutputAndEventLog) {
    useStore({test_support::dwordValue("Debug", 0)});
    FailingApp app;
    std::string out;
    // A command that throws exits with 1. The event log receives an Error entry even with Debug 0,
    // and its text is exactly what went to standard output.
    EXPECT_EQ(consoleMainFor(app, {"corvent", "--cmd"}, out), 1);
    EXPECT_TRUE(std::regex_match(out, std::regex(kErrorReport))) << out;
    ASSERT_EQ(eventLog->reports.size(), 1u);
    EXPECT_EQ(eventLog->reports[0].level, Error);
    EXPECT_EQ(eventLog->reports[0].text, out);
}

TEST_F(ConsoleMainTest, DebugSendsInfoToTheEventLogButNotToStandardOutput) {
    useStore({test_support::dwordValue("Debug", 1)});
    FailingApp app;
    app.fail = false;
    std::string out;
    // With Debug 1 a successful command logs the start and end lines at Info in the event log
    // only; standard output stays empty.
    EXPECT_EQ(consoleMainFor(app, {"corvent", "--cmd"}, out), 0);
    EXPECT_EQ(out, "");
    ASSERT_EQ(eventLog->reports.size(), 2u);
    EXPECT_EQ(eventLog->reports[0].level, Info);
    EXPECT_EQ(eventLog->reports[0].text, "Start command: 'corvent --cmd'");
    EXPECT_EQ(eventLog->reports[1].text, "End command 'corvent --cmd' with code: 0");
}

TEST_F(ConsoleMainTest, WithoutDebugInfoReachesNoDestination) {
    useStore({test_support::dwordValue("Debug", 0)});
    FailingApp app;
    app.fail = false;
    std::string out;
    EXPECT_EQ(consoleMainFor(app, {"corvent", "--cmd"}, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(eventLog->reports.empty());
}

TEST_F(ConsoleMainTest, ApplicationIsDesignatedOnlyWhileItRuns) {
    FailingApp app;
    app.fail = false;
    std::string out;
    consoleMainFor(app, {"corvent", "--cmd"}, out);
    EXPECT_EQ(app.currentDuringGo, &app);
    // Outside consoleMain no application is current.
    EXPECT_EQ(vconsoleapp::current(), nullptr);
}

class SelfCancelingApp : public vconsoleapp {
  public:
    int go(int, const char* const*) override {
        // The command cancels its own cancelation point and still returns 0.
        ThreadCancelation::CancelationPoint::current()->cancel();
        return 0;
    }
};

TEST_F(ConsoleMainTest, CancelledCommandFailsWithoutAnErrorReport) {
    SelfCancelingApp app;
    std::string out;
    // Cancellation overrides the 0 from go: the exit code is 1, yet no error is logged, nothing is
    // printed and no "End command" line appears.
    EXPECT_EQ(consoleMainFor(app, {"corvent", "--cmd"}, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(errors().empty());
    for (const LoggedMessage& m : sink->messages) {
        EXPECT_EQ(m.text.find("End command"), std::string::npos) << m.text;
    }
    EXPECT_EQ(vconsoleapp::current(), nullptr);
}

// A command that runs out of memory: a real failed allocation, with the
// program's new handler installed as main() installs it.
class OutOfMemoryApp : public vconsoleapp {
  public:
    int go(int, const char* const*) override {
        RunTime::out_of_memory::install();
        RunTime::out_of_memory::throwFromHereOn();
        // A request for 2^62 bytes cannot be met, so operator new fails and, after
        // throwFromHereOn, the installed handler turns the failure into an exception.
        volatile std::size_t tooMuch = std::size_t{1} << 62;
        ::operator delete(::operator new(tooMuch));
        return 0;
    }
};

// It fails like any command, with the usual report saying why, and one line
// on standard error that says it even when the report could not be made.
// In a child process: the handler stays installed once the command ran.
TEST(ConsoleMainDeathTest, CommandOutOfMemoryFailsWithOneAndSaysSo) {
    // Under a sanitizer the allocator reports the failure itself, so the program's handler would
    // never be reached.
    if (test_support::kSanitizedAllocator) {
        GTEST_SKIP() << "the sanitizer's allocator answers a failed allocation itself";
    }
    // The block runs in a child process, so the handler it installs never reaches the other tests.
    // _Exit leaves the child without running exit handlers, keeping stderr to the single line the
    // pattern allows.
    EXPECT_EXIT(
        {
            OutOfMemoryApp app;
            Argv argv({"corvent", "--cmd"});
            StdoutCapture capture;
            const int code = consoleMain(app, argv.argc(), argv.argv());
            const std::string out = capture.text();
            // 1 as the exit code tells that the report began as it should.
            std::_Exit(out.substr(0, out.find('\n')) == "Out of memory" ? code : 2);
        },
        ::testing::ExitedWithCode(1),
        std::string("^") + program_invocation_short_name + ": out of memory\n$");
}

// An application that looks at the process from inside its command.
class InspectingApp : public vconsoleapp {
  public:
    int go(int, const char* const*) override {
        struct sigaction now {};
        // A null new action only reads the current disposition of SIGPIPE, changing nothing.
        sigaction(SIGPIPE, nullptr, &now);
        brokenPipeIgnored = now.sa_handler == SIG_IGN;
        RunTime::FileDescriptor opened;
        // The number the open returned is kept: it shows which descriptors were free while the
        // command ran.
        RunTime::file_io::openFile("/dev/null", O_RDONLY, 0, opened);
        openedDescriptor = opened.get();
        return 0;
    }
    bool brokenPipeIgnored = false;
    int openedDescriptor = -1;
};

TEST_F(ConsoleMainTest, BrokenPipeIsIgnoredWhileTheCommandRunsAndRestoredAfter) {
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    // Precondition: the test process itself leaves SIGPIPE at its default, so the check after the
    // run is meaningful.
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    InspectingApp app;
    std::string out;
    EXPECT_EQ(consoleMainFor(app, {"corvent", "--cmd"}, out), 0);
    EXPECT_TRUE(app.brokenPipeIgnored);
    struct sigaction after {};
    sigaction(SIGPIPE, nullptr, &after);
    // consoleMain puts the disposition back once the command has returned.
    EXPECT_EQ(after.sa_handler, SIG_DFL);
}

// Started with standard output closed, the command cannot be handed its
// descriptor by an open: what it prints must not land in a file it opened.
TEST_F(ConsoleMainTest, ClosedStandardOutputIsReservedBeforeTheCommandRuns) {
    int ends[2];
    // The pipe is close-on-exec and carries the child's result as text such as "0 5".
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // With descriptor 1 closed, a plain open would take 1, the lowest free number, unless
        // consoleMain fills it first.
        close(STDOUT_FILENO);
        InspectingApp app;
        Argv argv({"corvent", "--cmd"});
        int code = consoleMain(app, argv.argc(), argv.argv());
        std::string report = std::to_string(code) + " " + std::to_string(app.openedDescriptor);
        (void)!write(ends[1], report.data(), report.size());
        // _exit leaves the forked copy without running the test framework's exit handlers.
        _exit(0);
    }
    // The parent closes its write end so the read returns 0 if the child dies without writing, and
    // ASSERT_GT then fails.
    close(ends[1]);
    char buffer[64];
    ssize_t got = read(ends[0], buffer, sizeof buffer);
    close(ends[0]);
    waitpid(pid, nullptr, 0);
    ASSERT_GT(got, 0);
    std::string report(buffer, static_cast<size_t>(got));
    EXPECT_EQ(report.substr(0, 2), "0 ");
    // The command's own open must land above stderr, proving descriptors 0 to 2 were occupied
    // before go ran.
    EXPECT_GT(std::stoi(report.substr(2)), STDERR_FILENO) << report;
}

// The program itself, run with a configuration store that does not exist.
struct Outcome {
    int exitCode;
    std::string out;
};

Outcome runProgram(const std::vector<std::string>& args) {
    // A minimal environment: the store variable points into a folder that does not exist, and
    // nothing else is inherited.
    std::vector<std::string> env = {"TARVO_REGISTRY=/nonexistent/corvent-test/registry.reg",
                                    "PATH=/usr/bin:/bin"};
    // posix_spawn takes non-const char pointers. The strings in args and env outlive the spawn,
    // and the child only reads them.
    std::vector<char*> argv = {const_cast<char*>(CORVENT_BINARY)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the write end becomes stdout and both original pipe descriptors are closed, so
    // only descriptor 1 holds the write side.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid;
    int rc = posix_spawn(&pid, CORVENT_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets the read loop end at EOF once the child exits.
    close(pipeFds[1]);
    // exitCode stays -1 when the spawn fails, the wait fails, or the child ends by a signal;
    // standard error is inherited, not captured.
    Outcome outcome{-1, ""};
    char buffer[4096];
    ssize_t got;
    while (rc == 0 && (got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        outcome.out.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    }
    return outcome;
}

std::string escapeForRegex(const std::string& text) {
    // Each regex metacharacter is prefixed with a backslash ("$&" is the whole match), so
    // "/bin/a.out" becomes "/bin/a\.out".
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(Program, UnsupportedCommandFailsWithTheReportOnStandardOutput) {
    Outcome outcome = runProgram({"--bogus", "--db-password=x=y", "PWD=secret"});
    EXPECT_EQ(outcome.exitCode, 1);
    // "[^]*" matches across newlines and absorbs the list of possible commands. In the echoed
    // command line "--db-password=x=y" appears as "--db-password=*=*" and "PWD=secret" as given,
    // both quoted.
    const std::string pattern =
        "command --bogus not supported\\. Possible commands:\n[^]*"
        "\n   at \\(vconsoleapp::cmdNotSupported line \\d+\\)"
        "\n   at Unable to execute console command: '--bogus'\\(vconsoleapp::start line \\d+\\)"
        "\n   at Unable to execute command: '" +
        escapeForRegex(CORVENT_BINARY) +
        " --bogus \"--db-password=\\*=\\*\" \"PWD=secret\"'\\(vconsoleapp::run line \\d+\\)";
    EXPECT_TRUE(std::regex_match(outcome.out, std::regex(pattern))) << outcome.out;
}

TEST(Program, NoArgumentsFailsWithoutAnErrorReport) {
    Outcome outcome = runProgram({});
    EXPECT_EQ(outcome.exitCode, 1);
    // With no arguments the program exits with 1 before any command starts: no context lines and
    // no start message.
    EXPECT_EQ(outcome.out.find("   at "), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("Start command"), std::string::npos) << outcome.out;
}

}  // namespace
