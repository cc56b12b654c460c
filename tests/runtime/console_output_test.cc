#include "runtime/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/std_output.h"
#include "runtime/system_error.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

// Runs `body` in a forked child, with SIGPIPE at its default action as in a
// freshly started program, and returns what it reported; a child that did
// not return normally is reported as such.
std::string inChild(const std::function<std::string()>& body) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        std::string report = body();
        (void)!write(ends[1], report.data(), report.size());
        _exit(0);
    }
    close(ends[1]);
    std::string report;
    char buffer[1024];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return report;
}

// Puts `fd` on standard output of the calling (child) process.
void onStandardOutput(int fd) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

std::string writeOutcome(const std::function<void()> write) {
    try {
        write();
        return "ok";
    } catch (const vosexception& e) {
        return e.message();
    } catch (const vexception& e) {
        return e.message();
    }
}

// Both writers of standard output, the log's console echo (the key number)
// and the raw writer of the fetch commands, meet each kind of output: a
// reader that went away is written, anything else that fails is reported.
TEST(ConsoleOutput, EachWriterReportsFailuresButABrokenPipe) {
    test_support::ScratchDirectory scratch("corvent-console");
    const std::string file = scratch / "out";
    struct Case {
        const char* what;
        std::function<int()> open;  // the descriptor to write to
        int consoleResult;
        std::string fetchOutcome;
        bool toFile = false;
    };
    auto writeError = [](int error) {
        return systemErrorText(error) + " (Error code " + std::to_string(error) +
               ") at Unable to write to file";
    };
    const Case cases[] = {
        {"a file", [&] { return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }, 0, "ok",
         true},
        {"a pipe whose reader went away",
         [] {
             int ends[2];
             if (pipe(ends) != 0) {
                 return -1;
             }
             close(ends[0]);
             return ends[1];
         },
         0, "ok"},
        {"a full device", [] { return open("/dev/full", O_WRONLY); }, ENOSPC, writeError(ENOSPC)},
        {"a descriptor open for reading only", [] { return open("/dev/null", O_RDONLY); }, EBADF,
         writeError(EBADF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(file.c_str());
        const std::string report = inChild([&] {
            onStandardOutput(c.open());
            RunTime::ConsoleWriteCheck check;
            bool started = false;
            int first = writeConsole(started, "12345.0001");
            int second = writeConsole(started, "second");
            std::string fetch = writeOutcome([] {
                RunTime::File::OutputHandle output = RunTime::File::openSdtOutput();
                RunTime::File::write(output, std::string(10000, 'k'));
            });
            return std::to_string(first) + "|" + std::to_string(second) + "|" +
                   std::to_string(check.error()) + "|" + std::to_string(started) + "|" + fetch;
        });
        const std::string result = std::to_string(c.consoleResult);
        EXPECT_EQ(report, result + "|" + result + "|" + result + "|1|" + c.fetchOutcome);
        if (c.toFile) {
            // Messages apart by one line feed, none at the end, then the
            // fetched bytes as they are.
            EXPECT_EQ(test_support::readFile(file), "12345.0001\nsecond" + std::string(10000, 'k'));
        }
    }
}

// A message shows what it carries from a key visibly, keeping its own lines;
// a fetched key document is written byte for byte, whatever it holds.
TEST(ConsoleOutput, MessagesAreShownVisiblyButFetchedBytesAreExact) {
    test_support::ScratchDirectory scratch("corvent-console");
    const std::string file = scratch / "out";
    const std::string hostile = "A\x1b]0;x\x07\r\xc2\x9b\xe2\x80\xae\xff";
    const std::string report = inChild([&] {
        onStandardOutput(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        bool started = false;
        writeConsole(started, "Invalid key ID \"" + hostile + "\"\n   at\tx");
        writeConsole(started, "");
        return writeOutcome([&] {
            RunTime::File::OutputHandle output = RunTime::File::openSdtOutput();
            RunTime::File::write(output, hostile);
        });
    });
    EXPECT_EQ(report, "ok");
    EXPECT_EQ(test_support::readFile(file),
              "Invalid key ID \"A\\x1B]0;x\\x07\\x0D\\u009B\\u202E\\xFF\"\n   at\tx\n" + hostile);
}

TEST(ConsoleOutput, WriteCheckSeesOnlyFailuresDuringItsLifeAndKeepsThem) {
    const std::string report = inChild([] {
        int full = open("/dev/full", O_WRONLY);
        int sink = open("/dev/null", O_WRONLY);
        bool started = false;
        std::string seen;
        dup2(full, STDOUT_FILENO);
        writeConsole(started, "before");
        RunTime::ConsoleWriteCheck check;
        seen += std::to_string(check.error());
        dup2(sink, STDOUT_FILENO);
        writeConsole(started, "fine");
        seen += "," + std::to_string(check.error());
        dup2(full, STDOUT_FILENO);
        writeConsole(started, "lost");
        seen += "," + std::to_string(check.error());
        dup2(sink, STDOUT_FILENO);
        writeConsole(started, "fine again");
        seen += "," + std::to_string(check.error());
        return seen;
    });
    EXPECT_EQ(report, "0,0," + std::to_string(ENOSPC) + "," + std::to_string(ENOSPC));
}

TEST(ConsoleOutput, BrokenPipeIgnoredOnlyWhileItLives) {
    const std::string report = inChild([] {
        struct sigaction now {};
        std::string seen;
        {
            RunTime::BrokenPipeIgnored guard;
            sigaction(SIGPIPE, nullptr, &now);
            seen += now.sa_handler == SIG_IGN ? "ignored" : "not ignored";
        }
        sigaction(SIGPIPE, nullptr, &now);
        seen += now.sa_handler == SIG_DFL ? ",default" : ",not default";
        return seen;
    });
    EXPECT_EQ(report, "ignored,default");
}

// A standard stream closed at start keeps its number: a later open cannot
// take it, a write to it fails as on the closed stream, and the console
// handle of the fetch commands is refused as before.
TEST(ConsoleOutput, ClosedStandardStreamsAreReservedAndStayUnwritable) {
    struct Case {
        std::set<int> closed;
    };
    const Case cases[] = {{{}}, {{1}}, {{2}}, {{1, 2}}, {{0, 1}}, {{0, 1, 2}}};
    for (const Case& c : cases) {
        std::string what = "closed:";
        for (int fd : c.closed) {
            what += " " + std::to_string(fd);
        }
        SCOPED_TRACE(what);
        const std::string report = inChild([&] {
            for (int fd : c.closed) {
                close(fd);
            }
            RunTime::reserveClosedStandardStreams();
            std::string seen;
            for (int fd : {0, 1, 2}) {
                const int flags = fcntl(fd, F_GETFD);
                if (flags < 0) {
                    seen += "closed ";
                    continue;
                }
                seen += (flags & FD_CLOEXEC) ? "cloexec" : "inherited";
                if (c.closed.count(fd) != 0) {
                    errno = 0;
                    const bool failed = write(fd, "x", 1) < 0;
                    seen += failed && errno == EBADF ? ",EBADF" : ",writable";
                }
                seen += " ";
            }
            RunTime::FileDescriptor later;
            RunTime::file_io::openFile("/dev/null", O_RDONLY, 0, later);
            seen += later.get() == 1 || later.get() == 2 ? "reused " : "kept ";
            seen += RunTime::standardOutputWasClosed() ? "closed-at-start " : "open-at-start ";
            seen += writeOutcome([] { RunTime::File::openSdtOutput(); });
            return seen;
        });
        auto expected = [&](int fd) -> std::string {
            if (c.closed.count(fd) == 0) {
                return "inherited ";
            }
            return fd == 0 ? "closed " : "inherited,EBADF ";
        };
        const bool outputClosed = c.closed.count(1) != 0;
        EXPECT_EQ(report, expected(0) + expected(1) + expected(2) + "kept " +
                              (outputClosed ? "closed-at-start " : "open-at-start ") +
                              (outputClosed ? systemErrorText(EBADF) +
                                                  " (Error code 9) at Unable to duplicate "
                                                  "console output handle"
                                            : std::string("ok")));
    }
}

}  // namespace
