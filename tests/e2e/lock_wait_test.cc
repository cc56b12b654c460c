// A command that finds the repository lock taken: after two seconds one line
// on standard error names the lock file and the process holding it, and the
// command waits on; "LockTimeout" in the store ends the wait with the lock's
// "locked" error; SIGTERM still ends a waiting command.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "e2e/installation.h"
#include "support/config_store.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A process holding the repository lock exclusive, as another run of the
// program would: an open-file-description lock on byte 0 of the lock file.
class LockHolder {
  public:
    explicit LockHolder(const std::string& lockFile) {
        // Close-on-exec: a program started meanwhile must not keep the
        // release pipe open, or letting go would never reach the holder.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == -1) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            struct flock request = {};
            request.l_type = F_WRLCK;
            request.l_whence = SEEK_SET;
            request.l_len = 1;
            const char answer = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &request) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char byte;
            (void)!::read(release_[0], &byte, 1);  // until the test lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char answer = 'n';
        held_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // The command name the system shows for the holder.
    std::string command() const {
        std::string name = readFile("/proc/" + std::to_string(pid_) + "/comm");
        return name.substr(0, name.find('\n'));
    }
    void release() {
        if (pid_ > 0) {
            ::close(release_[1]);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// The program, started with standard output and standard error going to
// files the test reads while it runs; killed should the test give up.
class Running {
  public:
    Running(const Installation& site, const std::vector<std::string>& arguments)
        : out_(site.base() + "/stdout"), err_(site.base() + "/stderr") {
        const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0) {
            throw std::runtime_error("cannot create the output files");
        }
        started_ = Clock::now();
        pid_ = site.start(arguments, out, err);
        ::close(out);
        ::close(err);
    }
    ~Running() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }
    double seconds() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }

    // Waits until standard error has something or the program has ended,
    // at most `bound` seconds; whether standard error has something.
    bool waitForErrors(double bound) {
        while (err().empty() && !ended() && seconds() < bound) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        return !err().empty();
    }
    // Waits for the end, at most `bound` seconds from the start; false when
    // it is still running then.
    bool waitForEnd(double bound) {
        while (!ended() && seconds() < bound) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        if (ended_) {
            endedAfter_ = std::chrono::duration<double>(endedAt_ - started_).count();
        }
        return ended_;
    }
    int status() const { return status_; }
    double endedAfter() const { return endedAfter_; }

  private:
    bool ended() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
            endedAt_ = Clock::now();
        }
        return ended_;
    }

    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    Clock::time_point started_;
    Clock::time_point endedAt_;
    double endedAfter_ = 0;
};

class LockWait : public ::testing::Test {
  protected:
    std::string lockFile() const { return site.repository() + "/lock/repository"; }
    std::vector<std::string> install() const {
        const std::string source = site.base() + "/new.key";
        writeFile(source, issuedKey("TRV.00001234.0001", "tarvo-win"));
        return {"--install", "--source-file=" + source};
    }
    // The store of the installation with "LockTimeout" set to `seconds`.
    void setLockTimeout(uint32_t seconds) const {
        site.writeStore(test_support::configStore(
            {test_support::textValue("PRODUCT_ROOT_D", site.productRoot()),
             test_support::dwordValue("Debug", 0), test_support::dwordValue("CrashDumpsEnabled", 0),
             test_support::dwordValue("LockTimeout", seconds)}));
    }
    size_t storedKeys() const { return listDirectory(site.repository() + "/keys").size(); }

    Installation site;
};

TEST_F(LockWait, LongWaitShowsOneLineNamingTheHolderAndTheCommandFinishes) {
    LockHolder holder(lockFile());
    ASSERT_TRUE(holder.held());
    const std::string expected = "corvent: waiting for the repository lock " + lockFile() +
                                 " held by process " + std::to_string(holder.pid()) + " (" +
                                 holder.command() + ")\n";
    Running program(site, install());

    ASSERT_TRUE(program.waitForErrors(10 * kTimeScale)) << "nothing shown within 10 s";
    const double shownAfter = program.seconds();
    EXPECT_GE(shownAfter, 1.9);
    EXPECT_LT(shownAfter, 4 * kTimeScale);
    // Waiting on, and showing nothing more.
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(program.err(), expected);
    EXPECT_EQ(storedKeys(), 0u) << "installed while the lock was held";

    holder.release();
    ASSERT_TRUE(program.waitForEnd(30 * kTimeScale)) << "still running after 30 s";
    EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0)
        << "status " << program.status() << ", output " << program.out();
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), expected);
    EXPECT_EQ(storedKeys(), 1u);
}

// A wait shorter than the two seconds shows nothing; "LockTimeout" 0 means
// no limit, as no value does (one second is more than 0 of anything).
TEST_F(LockWait, ShortWaitShowsNothing) {
    for (const bool zeroLimit : {false, true}) {
        SCOPED_TRACE(zeroLimit ? "LockTimeout=0" : "no LockTimeout");
        if (zeroLimit) {
            setLockTimeout(0);
        }
        LockHolder holder(lockFile());
        ASSERT_TRUE(holder.held());
        Running program(site, install());
        std::this_thread::sleep_for(milliseconds(1000));
        holder.release();
        ASSERT_TRUE(program.waitForEnd(30 * kTimeScale)) << "still running after 30 s";
        EXPECT_GE(program.endedAfter(), 0.9) << "did not wait for the lock";
        EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 0)
            << "status " << program.status() << ", output " << program.out();
        EXPECT_EQ(program.out(), "");
        EXPECT_EQ(program.err(), "");
        EXPECT_EQ(storedKeys(), 1u) << "installed (the second time over the first)";
    }
}

TEST_F(LockWait, LockTimeoutEndsTheWaitWithTheLockedError) {
    setLockTimeout(1);
    LockHolder holder(lockFile());
    ASSERT_TRUE(holder.held());
    Running program(site, install());
    ASSERT_TRUE(program.waitForEnd(30 * kTimeScale)) << "still running after 30 s";
    EXPECT_GE(program.endedAfter(), 1.0);
    EXPECT_LT(program.endedAfter(), 1.9 * kTimeScale);
    EXPECT_TRUE(WIFEXITED(program.status()) && WEXITSTATUS(program.status()) == 1)
        << "status " << program.status();
    const std::string out = program.out();
    EXPECT_EQ(out.substr(0, out.find("\n   at ")), lockFile() + ": locked") << out;
    EXPECT_EQ(program.err(), "") << "ended before the wait was shown";
    EXPECT_EQ(storedKeys(), 0u);
}

TEST_F(LockWait, TerminationSignalEndsAWaitingCommand) {
    LockHolder holder(lockFile());
    ASSERT_TRUE(holder.held());
    Running program(site, install());
    ASSERT_TRUE(program.waitForErrors(10 * kTimeScale)) << "nothing shown within 10 s";
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    ASSERT_TRUE(program.waitForEnd(program.seconds() + 10 * kTimeScale))
        << "still running 10 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(program.status()) && WTERMSIG(program.status()) == SIGTERM)
        << "status " << program.status();
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(storedKeys(), 0u);
    EXPECT_TRUE(listDirectory(site.tmpDir()).empty());
}

}  // namespace
}  // namespace e2e
