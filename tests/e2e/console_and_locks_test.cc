// Standard output that misbehaves and locks that other users can take: a
// reader that goes away never decides the exit code, a key number that could
// not be written is a failure, and nothing an unprivileged user can create or
// lock makes a root run wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"

namespace e2e {
namespace {

const char kKeyNumber[] = "TRV.1.0001";

// Children start with SIGPIPE at its default action, as from a shell, so a
// write to a closed pipe would end them unless the program itself sees to it.
class DefaultBrokenPipeAction {
  public:
    DefaultBrokenPipeAction() {
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigaction(SIGPIPE, &defaultAction, &previous_);
    }
    ~DefaultBrokenPipeAction() { sigaction(SIGPIPE, &previous_, nullptr); }

  private:
    struct sigaction previous_ {};
};

class ConsoleOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        keyFile = site.base() + "/key.xml";
        writeFile(keyFile, issuedKey(kKeyNumber, "tarvo-win"));
        Outcome installed = site.run({"--install", "--source-file=" + keyFile});
        ASSERT_EQ(installed.exitCode, 0) << installed.out;
    }

    DefaultBrokenPipeAction defaultAction;
    Installation site;
    std::string keyFile;
};

TEST_F(ConsoleOutput, AReaderThatWentAwayNeverDecidesTheExitCode) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
    };
    const std::string missing = site.base() + "/missing";
    const Case cases[] = {
        {"usage text", {}, 1},
        {"an unsupported command's report", {"--bogus"}, 1},
        {"a parameter error's report", {"--install"}, 1},
        {"an error report of --get-key-number", {"--get-key-number", "--key-file=" + missing}, 1},
        {"--get-key-number", {"--get-key-number"}, 0},
        {"--get-key-number of a file", {"--get-key-number", "--key-file=" + keyFile}, 0},
        {"--fetch", {"--fetch"}, 0},
        {"--fetch-file", {"--fetch-file", "--source-file=" + keyFile}, 0},
        {"an error report of --fetch-file", {"--fetch-file", "--source-file=" + missing}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(site.runWithClosedOutput(c.arguments), c.exitCode);
    }
}

// The key number is --get-key-number's result, as the document is the fetch
// commands': when it cannot be written the command fails, and the report
// goes where it still can (the debug log here, the system log as well).
TEST_F(ConsoleOutput, AResultThatCannotBeWrittenFailsTheCommand) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* device;  // null: standard output closed
        std::string report;
    };
    const std::string ebadf =
        std::string(std::strerror(EBADF)) + " (Error code " + std::to_string(EBADF) + ") at ";
    const std::string enospc =
        std::string(std::strerror(ENOSPC)) + " (Error code " + std::to_string(ENOSPC) + ") at ";
    const std::vector<std::string> number = {"--get-key-number"};
    const std::vector<std::string> fetch = {"--fetch-file", "--source-file=" + keyFile};
    const Case cases[] = {
        {"--get-key-number to a full device", number, "/dev/full",
         enospc + "Unable to write to file"},
        {"--get-key-number with standard output closed", number, nullptr,
         ebadf + "Unable to write to file"},
        {"--fetch-file to a full device", fetch, "/dev/full", enospc + "Unable to write to file"},
        {"--fetch-file with standard output closed", fetch, nullptr,
         ebadf + "Unable to duplicate console output handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = debugLog(site).size();
        int fd = c.device ? ::open(c.device, O_WRONLY | O_CLOEXEC) : -1;
        ASSERT_TRUE(c.device == nullptr || fd >= 0);
        EXPECT_EQ(site.runWithOutput(c.arguments, fd), 1);
        if (fd >= 0) {
            ::close(fd);
        }
        const std::string logged = debugLog(site).substr(before);
        EXPECT_NE(logged.find(c.report), std::string::npos) << logged;
    }

    // Written, the same commands succeed: the number is exactly its text.
    const std::string out = site.base() + "/out";
    for (const auto& arguments : {number, fetch}) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(site.runWithOutput(arguments, fd), 0);
        ::close(fd);
    }
    EXPECT_EQ(readFile(out), issuedKey(kKeyNumber, "tarvo-win"));
    int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(site.runWithOutput(number, fd), 0);
    ::close(fd);
    EXPECT_EQ(readFile(out), kKeyNumber);
}

// The program ignores SIGPIPE; the product handlers it starts must not
// inherit that.
TEST_F(ConsoleOutput, HandlerProgramsStartWithTheDefaultBrokenPipeAction) {
    const std::string handler = site.repository() + "/restart/signals";
    writeFile(handler,
              "#!/bin/sh\n"
              "grep '^SigIgn:' /proc/$$/status > \"$(dirname \"$0\")/../../../../sigign\"\n",
              0755);
    ASSERT_EQ(site.runWithClosedOutput({"--install", "--source-file=" + keyFile}), 0);
    const std::string line = readFile(site.base() + "/sigign");
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

// --- Named-mutex files ---

// An exclusive flock on the file a named mutex used to live in, in the
// world-writable /run/lock, as any local user could take it. The file is
// removed afterwards when the test made it.
class HoldOnOldLockFile {
  public:
    explicit HoldOnOldLockFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            created_ = true;
        } else {
            fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        // Held by us, or already by someone else: either way taken.
        held_ = fd_ >= 0 && (::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno == EWOULDBLOCK);
    }
    ~HoldOnOldLockFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (created_) {
            ::unlink(path_.c_str());
        }
    }
    bool held() const { return held_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool held_ = false;
};

TEST(NamedMutexes, ARootRunIsNotHeldUpByALockInTheSharedLockFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the lock folder of a root run is only used by root";
    }
    struct stat lockFolder {};
    if (::stat("/run/lock", &lockFolder) != 0 || !S_ISDIR(lockFolder.st_mode)) {
        GTEST_SKIP() << "no /run/lock here";
    }
    // The debug log's mutex: taken for every error, and for every message
    // while Debug is on.
    HoldOnOldLockFile hold("/run/lock/corvent-tarvolog_debug_mutex");
    ASSERT_TRUE(hold.held());

    struct Case {
        const char* what;
        bool debug;
        std::vector<std::string> arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"a failing command", false, {"--get-key-number", "--key-file=/nonexistent/key"}, 1},
        {"any command with Debug on", true, {"--get-key-number"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation site;
        const std::string key = site.base() + "/key.xml";
        writeFile(key, issuedKey(kKeyNumber, "tarvo-win"));
        site.writeStore(site.defaultStore(c.debug));
        // A run still waiting after 30 seconds is killed, and counts as -1.
        RunOptions options;
        options.deadlineSeconds = 30;
        const Outcome install = runProgram(site, {"--install", "--source-file=" + key}, options);
        ASSERT_EQ(install.timedOut ? -1 : install.exitCode, 0) << "install";
        const Outcome run = runProgram(site, c.arguments, options);
        EXPECT_EQ(run.timedOut ? -1 : run.exitCode, c.exitCode)
            << "-1: still waiting after " << run.seconds << " s";
        EXPECT_LT(run.seconds, 10.0);
        // The mutex was taken in root's own folder: the message is logged.
        EXPECT_NE(debugLog(site).find(c.debug ? "Start command" : "Open file"), std::string::npos);
    }
    struct stat folder {};
    ASSERT_EQ(::lstat("/run/corvent", &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 022, 0u);
    struct stat lockFile {};
    ASSERT_EQ(::lstat("/run/corvent/corvent-tarvolog_debug_mutex", &lockFile), 0);
    EXPECT_TRUE(S_ISREG(lockFile.st_mode));
}

}  // namespace
}  // namespace e2e
