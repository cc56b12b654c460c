#include "run/exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "run/command_processor.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace run {
namespace {

using test_support::ScratchDirectory;

const char kPrintArgv[] = CORVENT_PRINT_ARGV;

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// The argument vector print_argv received, element 0 included.
std::vector<std::string> receivedArguments(const std::string& output) {
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(fromHex(output.substr(start, end - start)));
    }
    return arguments;
}

std::vector<std::string> runPrintArgv(const std::string& program,
                                      const std::vector<std::string>& args) {
    return receivedArguments(exec(program, args));
}

ExecFailed execFailure(const std::string& program, const std::vector<std::string>& args = {""}) {
    try {
        exec(program, args);
    } catch (const ExecFailed& e) {
        return e;
    }
    ADD_FAILURE() << program << " did not fail";
    return ExecFailed("", false, 0, "", "");
}

const std::vector<std::string> kHostileArguments = {
    "plain",
    "two words",
    "",
    "\"",
    "\\",
    "\\\\",
    "a\\",
    "a\\\\",
    "a\\\"b",
    "\"quoted\"",
    "a&b",
    "a|b",
    "a<b>c",
    "^",
    "^^&",
    "(x)",
    "a(b",
    "b)c",
    "%PATH%",
    "$HOME",
    "$(id)",
    "`id`",
    "line1\nline2",
    "\r\n",
    "tab\there",
    " leading",
    "trailing ",
    "*?[a]",
    "semi;colon",
    "x=y",
    "!bang",
    "'single'",
    "a,b+c~",
    "{}",
    "\"&\"",
    "\\\"&^\\",
    "\"\\\"",
    "\xC3\xBCnic\xC3\xB6"
    "de \xE2\x82\xAC",
    "--id",
};

TEST(Exec, EachHostileArgumentArrivesUnchanged) {
    for (const std::string& argument : kHostileArguments) {
        std::vector<std::string> received = runPrintArgv(kPrintArgv, {"", argument});
        EXPECT_EQ(received, (std::vector<std::string>{kPrintArgv, argument}))
            << "argument: " << argument;
    }
}

// Together the arguments also test the quote-count parity that one
// argument leaves for the next.
TEST(Exec, AllHostileArgumentsTogetherArriveUnchanged) {
    std::vector<std::string> args = {""};
    args.insert(args.end(), kHostileArguments.begin(), kHostileArguments.end());
    std::vector<std::string> expected = args;
    expected[0] = kPrintArgv;
    EXPECT_EQ(runPrintArgv(kPrintArgv, args), expected);
}

// An odd number of quotes before an unbalanced parenthesis makes the escaper
// insert a quote; the program must not see it (it would merge "e" into the
// argument before).
TEST(Exec, InsertedQuoteDoesNotMergeArguments) {
    std::vector<std::string> args = {"", "x\"y", "c(d", "e"};
    EXPECT_EQ(runPrintArgv(kPrintArgv, args),
              (std::vector<std::string>{kPrintArgv, "x\"y", "c(d", "e"}));
}

TEST(Exec, ProgramPathWithSpacesAndSpecialsIsRun) {
    ScratchDirectory scratch;
    const std::string program = scratch.makeDirectory("dir with space & (x)") + "/print \"argv\"";
    test_support::writeFile(program, test_support::readFile(kPrintArgv), 0755);
    EXPECT_EQ(runPrintArgv(program, {"", "a"}), (std::vector<std::string>{program, "a"}));
}

TEST(Exec, ElementZeroNeverReachesTheCommandLine) {
    std::vector<std::string> args = {"element-zero", "x"};
    EXPECT_EQ(runPrintArgv(kPrintArgv, args), (std::vector<std::string>{kPrintArgv, "x"}));
    EXPECT_EQ(commandLine("/bin/prog", args), "\"/bin/prog x\"");
}

TEST(CommandLine, BothQuotingLayersAndOuterQuotes) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/r/h", {"", "/repo", "install", "--id", "1.2"}, "\"/r/h /repo install --id 1.2\""},
        {"/r/my h", {"", "a&b"}, "\"\"/r/my h\" \"a&b\"\""},
        {"/r/h", {"", "x\"&"}, "\"/r/h \"x\\\"^&\"\""},
        {"/r/h", {"", "x\"y", "(z)"}, "\"/r/h \"x\\\"y\" \"(z\")\""},
        {"/r/h", {}, "\"/r/h\""},
        {"/r/h", {"", "", "b"}, "\"/r/h \"\" b\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandLine(c.program, c.args), c.expected);
    }
}

TEST(Exec, ReturnsStandardOutputOnly) {
    ScratchDirectory scratch;
    auto quiet = scratch.writeScript("quiet", "exit 0");
    auto both = scratch.writeScript("both", "echo out; echo err >&2");
    auto crlf = scratch.writeScript("crlf", "printf 'a\\r\\nb\\rc\\r\\n'");
    auto longLine = scratch.writeScript("long", "printf '%0300d\\n' 7");
    EXPECT_EQ(exec(quiet, {}), "");
    EXPECT_EQ(exec(both, {}), "out\n");
    EXPECT_EQ(exec(crlf, {}), "a\nb\rc\n");
    EXPECT_EQ(exec(longLine, {}), std::string(299, '0') + "7\n");
}

TEST(Exec, NonZeroStatusReportsLineStatusAndOutput) {
    ScratchDirectory scratch;
    auto program = scratch.writeScript("three", "echo one line; exit 3");
    ExecFailed failure = execFailure(program, {"", "arg"});
    std::string line = commandLine(program, {"", "arg"});
    EXPECT_EQ(std::string(failure.what()), line + " failed\nExit code: 3\nOutput: one line\n");
    EXPECT_TRUE(failure.hasExitCode);
    EXPECT_EQ(failure.exitCode, 3);
    EXPECT_EQ(failure.output, "one line\n");
    EXPECT_EQ(failure.debuggingOutput, "");
}

TEST(Exec, FailureWithoutOutputHasNoOutputSection) {
    ScratchDirectory scratch;
    auto program = scratch.writeScript("five", "exit 5");
    ExecFailed failure = execFailure(program);
    EXPECT_EQ(std::string(failure.what()), commandLine(program, {}) + " failed\nExit code: 5\n");
}

std::string startNote(int error) {
    return std::string("The program could not be started: ") + std::strerror(error) + ".\n";
}

// The status says what a shell would; the debugging output says why, and
// nothing is printed on standard error (the caller reports in its words).
TEST(Exec, StatusOfProgramsThatEndBadlyOrCannotRun) {
    ScratchDirectory scratch;
    struct Case {
        std::string program;
        int status;
        std::string notes;
    };
    ASSERT_EQ(::symlink((scratch / "nowhere").c_str(), (scratch / "dangling").c_str()), 0);
    const std::vector<Case> cases = {
        {scratch.writeScript("killed", "kill -KILL $$"), 128 + 9,
         "The program was killed by signal 9 (Killed).\n"},
        {scratch.writeScript("terminated", "kill -TERM $$"), 128 + 15,
         "The program was killed by signal 15 (Terminated).\n"},
        {scratch.writeScript("exits-143", "exit 143"), 143, ""},
        {scratch / "missing", 127, startNote(ENOENT)},
        {scratch / "missing-dir/prog", 127, startNote(ENOENT)},
        {scratch / "dangling", 127, startNote(ENOENT)},
        {scratch.writeFile("not-executable", "#!/bin/sh\nexit 0\n", 0644), 126, startNote(EACCES)},
        {scratch.makeDirectory("directory"), 126, startNote(EACCES)},
        // No interpreter line: a shell would run it as a script; nothing here
        // may, so the marker never appears.
        {scratch.writeFile("no-interpreter", "echo ran-by-a-shell\n", 0755), 126,
         startNote(ENOEXEC)},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        ExecFailed failure = execFailure(c.program);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.program;
        EXPECT_EQ(failure.exitCode, c.status) << c.program;
        EXPECT_EQ(failure.output, "") << c.program;
        EXPECT_EQ(failure.debuggingOutput, c.notes) << c.program;
    }
}

// Whether process `pid` is gone (or only waits to be reaped by whoever
// inherited it) within a second: a SIGKILL is sent at once, but the process
// ends when it is next scheduled.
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

// A process the test started through a script, killed at the end whatever
// the test found.
struct Leftover {
    explicit Leftover(std::string pidFile) : pidFile(std::move(pidFile)) {}
    ~Leftover() {
        if (pid() > 0) {
            ::kill(pid(), SIGKILL);
        }
    }
    pid_t pid() const {
        std::string text = test_support::readFileIfExists(pidFile).value_or("");
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }
    std::string pidFile;
};

// Every way of outlasting the limit ends the run soon after it: a program
// still running is killed with everything in its process group.
TEST(Exec, TimeLimitEndsRunsThatOutlastIt) {
    using std::chrono::milliseconds;
    ScratchDirectory scratch;
    const std::string pidFile = scratch / "background.pid";
    const std::string killed =
        "The program was still running after 300 ms; it was killed with its process group.\n";
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string notes;
    };
    const std::vector<Case> cases = {
        {"sleeps", "echo started; sleep 30", 128 + 9, killed},
        {"closes its output, then sleeps", "exec >&-; sleep 30", 128 + 9, killed},
        {"waits for a child holding the output", "sleep 30 & echo $! > '" + pidFile + "'; wait",
         128 + 9, killed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(pidFile.c_str());
        Leftover background(pidFile);
        auto program = scratch.writeScript("slow", c.body);
        const auto started = std::chrono::steady_clock::now();
        ExecFailed failure("", false, 0, "", "");
        try {
            exec(program, {}, milliseconds(300));
            ADD_FAILURE() << "no failure";
        } catch (const ExecFailed& e) {
            failure = e;
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_GE(elapsed, milliseconds(300));
        EXPECT_LT(elapsed, milliseconds(3000));
        EXPECT_EQ(failure.exitCode, c.status);
        EXPECT_EQ(failure.debuggingOutput, c.notes);
        EXPECT_EQ(std::string(failure.what()).rfind(commandLine(program, {}) + " failed\n", 0), 0u);
        if (background.pid() > 0) {
            EXPECT_TRUE(endsSoon(background.pid()));
        }
    }
}

// Once the program has ended, what it wrote is all its output: a process it
// left running holds the run up neither by keeping the pipe open nor by
// writing on into it, with a time limit or without, and it is not killed for
// it (it may be the service the handler restarted).
TEST(Exec, AProcessLeftRunningNeverHoldsTheRunUp) {
    using std::chrono::milliseconds;
    ScratchDirectory scratch;
    const std::string pidFile = scratch / "background.pid";
    const std::string leave = " & echo $! > '" + pidFile + "'; ";
    struct Case {
        const char* what;
        std::string body;
        int status;
        bool backgroundSurvives;  // a writer dies of the closed pipe
    };
    const std::vector<Case> cases = {
        {"holds the output", "echo answer; sleep 30" + leave + "exit 0", 0, true},
        {"holds the output, the program fails", "echo answer; sleep 30" + leave + "exit 4", 4,
         true},
        // Written as fast as the pipe takes it: reading until the pipe is
        // empty would never end, nor might the output limit be far enough.
        {"keeps writing", "echo answer; yes leftover" + leave + "exit 0", 0, false},
    };
    for (const Case& c : cases) {
        for (milliseconds limit : {milliseconds::zero(), milliseconds(20000)}) {
            SCOPED_TRACE(std::string(c.what) + (limit.count() ? ", with a limit" : ""));
            ::unlink(pidFile.c_str());
            Leftover background(pidFile);
            auto program = scratch.writeScript("leaves", c.body);
            const auto started = std::chrono::steady_clock::now();
            std::string output;
            int status = 0;
            try {
                output = exec(program, {}, limit);
            } catch (const ExecFailed& e) {
                output = e.output;
                status = e.exitCode;
                EXPECT_EQ(e.debuggingOutput, "");  // no time limit note, nothing cut
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(3000));
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(output.rfind("answer\n", 0), 0u) << output.substr(0, 100);
            ASSERT_GT(background.pid(), 0);
            if (c.backgroundSurvives) {
                EXPECT_FALSE(endsSoon(background.pid()));
            }
        }
    }
}

// The program runs on behalf of whoever started this process, as root: none
// of that caller's environment reaches it (BASH_ENV would make bash run a
// file of the caller's choice first, LD_PRELOAD load a library into it), and
// it reads nothing the caller meant for this process.
TEST(Exec, ProgramGetsAFixedEnvironmentAndNoStandardInput) {
    ScratchDirectory scratch;
    const std::string marker = scratch / "bash-env-ran";
    const std::string bashEnv = scratch.writeScript("bash-env", "touch '" + marker + "'");
    test_support::ScopedEnvironmentVariable bashEnvironment("BASH_ENV", bashEnv.c_str());
    test_support::ScopedEnvironmentVariable preload("LD_PRELOAD", "/nonexistent/corvent-test.so");
    test_support::ScopedEnvironmentVariable other("CORVENT_TEST_CALLER", "secret");
    test_support::ScopedEnvironmentVariable path("PATH", scratch.path().c_str());

    EXPECT_EQ(exec("/usr/bin/env", {}), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLANG=C.UTF-8\n");

    // Standard input is a pipe holding data, its write end still open: a
    // program reading the caller's standard input would get the data, then
    // wait for more until the time limit.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "for the command\n", 16), 16);
    const int savedInput = ::dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ::dup2(ends[0], STDIN_FILENO);
    std::string output;
    try {
        output =
            exec(scratch.writeFile("reads", "#!/bin/bash\nreadlink /proc/$$/fd/0; cat\n", 0755), {},
                 std::chrono::seconds(5));
    } catch (const ExecFailed& e) {
        output = e.what();
    }
    ::dup2(savedInput, STDIN_FILENO);
    ::close(savedInput);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(output, "/dev/null\n");
    EXPECT_FALSE(test_support::exists(marker));
}

// Within the limit a run is what it is without one.
TEST(Exec, TimeLimitLeavesRunsWithinItAlone) {
    ScratchDirectory scratch;
    auto quick = scratch.writeScript("quick", "echo answer");
    auto three = scratch.writeScript("three", "echo partial; exit 3");
    EXPECT_EQ(exec(quick, {}, std::chrono::seconds(10)), "answer\n");
    ExecFailed failure("", false, 0, "", "");
    try {
        exec(three, {}, std::chrono::seconds(10));
    } catch (const ExecFailed& e) {
        failure = e;
    }
    EXPECT_EQ(std::string(failure.what()),
              commandLine(three, {}) + " failed\nExit code: 3\nOutput: partial\n");
}

// Only a run with a limit gets a process group of its own: without one, a
// terminal's Ctrl-C still reaches the program as it always did.
TEST(Exec, OnlyARunWithATimeLimitLeadsItsOwnProcessGroup) {
    ScratchDirectory scratch;
    // The process ID, then the group from /proc (the fifth field).
    auto program = scratch.writeScript("group", "echo $$; cut -d' ' -f5 /proc/$$/stat");
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "with a limit" : "without a limit");
        std::string output = exec(program, {}, std::chrono::seconds(limited ? 10 : 0));
        size_t lineFeed = output.find('\n');
        ASSERT_NE(lineFeed, std::string::npos) << output;
        pid_t pid = std::stoi(output.substr(0, lineFeed));
        pid_t group = std::stoi(output.substr(lineFeed + 1));
        EXPECT_EQ(group, limited ? pid : ::getpgrp());
    }
}

TEST(Exec, OutputUpToTheLimitIsReturnedWhole) {
    ScratchDirectory scratch;
    auto program = scratch.writeScript(
        "big", "head -c " + std::to_string(kOutputLimit) + " /dev/zero | tr '\\0' x");
    EXPECT_EQ(exec(program, {}), std::string(kOutputLimit, 'x'));
}

// The flood is read to its end (the program is not left blocked on the pipe,
// its status is its own) and the run fails with the first part kept.
TEST(Exec, FloodingProgramFailsWithTruncatedOutput) {
    ScratchDirectory scratch;
    auto program = scratch.writeScript(
        "flood", "head -c 5000000 /dev/zero | tr '\\0' y && echo finished >&2; exit 0");
    ExecFailed failure = execFailure(program);
    EXPECT_EQ(failure.exitCode, 0);
    EXPECT_EQ(failure.output, std::string(kOutputLimit, 'y'));
    EXPECT_NE(failure.debuggingOutput.find("discarded"), std::string::npos);
    EXPECT_EQ(std::string(failure.what()).rfind(commandLine(program, {}) + " failed\n", 0), 0u);
}

TEST(Exec, ChildInheritsNoOtherDescriptor) {
    ScratchDirectory scratch;
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 200), 200);
    ::close(fd);
    auto program = scratch.writeScript("fds", "[ -e /proc/self/fd/200 ] && echo leaked; exit 0");
    std::string output = exec(program, {});
    ::close(200);
    EXPECT_EQ(output, "");
}

// An argument vector cannot carry a NUL byte; the run is refused rather than
// handing the program a shortened argument.
TEST(Exec, ArgumentWithNulByteIsRefusedBeforeStarting) {
    ScratchDirectory scratch;
    auto program = scratch.writeScript("marker-writer", "touch '" + scratch / "ran" + "'");
    try {
        exec(program, {"", std::string("a\0b", 3)});
        ADD_FAILURE() << "no exception";
    } catch (const ExecFailed& e) {
        ADD_FAILURE() << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("failed to execute event\nSystem error: ") + std::strerror(EINVAL));
    }
    EXPECT_FALSE(test_support::exists(scratch / "ran"));
}

class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    rlimit saved_;
};

// Every descriptor this process may open taken but `free` of them, while
// the object lives.
class FullDescriptorTable {
  public:
    explicit FullDescriptorTable(int free) : limit_(64) {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            taken_.push_back(fd);
        }
        for (int i = 0; i < free && !taken_.empty(); ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~FullDescriptorTable() {
        for (int fd : taken_) {
            ::close(fd);
        }
    }

  private:
    DescriptorLimit limit_;
    std::vector<int> taken_;
};

// Without a descriptor that tells of the child's end (an older kernel, or
// none left once the pipe is made) the run looks at the child between naps:
// it still ends with the child, also when a process it left holds the pipe.
TEST(Exec, RunsEndWithTheChildWithoutAProcessDescriptor) {
    ScratchDirectory scratch;
    const std::string pidFile = scratch / "background.pid";
    struct Case {
        const char* what;
        std::string command;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"prints and ends", "echo answer", "answer\n"},
        {"leaves a process holding the output",
         "echo answer; sleep 30 & echo $! > '" + pidFile + "'; exit 0", "answer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Leftover background(pidFile);
        std::string output;
        std::chrono::steady_clock::duration elapsed;
        {
            FullDescriptorTable full(2);  // room for the pipe only
            const auto started = std::chrono::steady_clock::now();
            try {
                // "sh -c" opens no script file, which would need a free
                // descriptor past 10 here.
                output = exec("/bin/sh", {"", "-c", c.command});
            } catch (const std::exception& e) {
                output = e.what();
            }
            elapsed = std::chrono::steady_clock::now() - started;
        }
        EXPECT_EQ(output, c.output);
        EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    }
}

TEST(Exec, NoPipeIsTheStartFailure) {
    std::exception_ptr failure;
    {
        DescriptorLimit limit(3);  // descriptors 0-2 are taken: no room for a pipe
        try {
            exec(kPrintArgv, {});
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Looked at once descriptors are free again: the sanitizer's own checks
    // of the exception object need one.
    std::string message;
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const ExecFailed&) {
        message = "ExecFailed";
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message,
              std::string("failed to execute event\nSystem error: ") + std::strerror(EMFILE));
}

}  // namespace
}  // namespace run
}  // namespace kelmar
