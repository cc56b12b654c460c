/*
 * Tests LockFile, a shared or exclusive lock on one file, mostly across processes. runInChild runs
 * a lambda in a separate process and hands back the int it returns, and HoldingChild takes a lock
 * through a factory in a child and keeps it until release() or the child's exit. The first tests
 * check who blocks whom, what is refused at the lock's name, the file modes a root run leaves, and
 * that the lock survives other descriptors and spawned programs. LockWaitTest then drives
 * WaitReporting: a notice naming the holder after noticeAfter, a limit that ends the wait with
 * Locked, and what a wait leaves behind.
 */
#include "repository/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "key/filesystem_error.h"
#include "repository/child_process.h"
#include "repository/read_only_lock.h"
#include "repository/repository_files.h"
#include "runtime/event_log.h"
#include "runtime/termination_cleanup.h"
#include "runtime/vexception.h"
#include "support/access_control.h"
#include "support/config_store.h"
#include "support/files.h"
#include "support/scratch_directory.h"

// Passed to posix_spawn, so the spawned sleep gets this process's environment.
extern char** environ;

namespace kelmar {
namespace key {
namespace {

using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;
using testing::HoldingChild;
using testing::runInChild;

// The child's lambda returns these, so the parent tells a granted lock from a refused one by that
// result alone.
enum TryResult { kGranted = 0, kLocked = 1 };

// Tries the lock without waiting, in a separate process.
int tryLockInChild(const std::string& path, bool exclusive) {
    // The attempt runs in another process, so it meets the holder's lock as any other program
    // would; the lock is a local of the try block, released when the lambda returns.
    return runInChild([&] {
        try {
            LockFile lock(path, false, exclusive);
            return int(kGranted);
        } catch (const LockFile::Locked&) {
            return int(kLocked);
        }
    });
}

// The factory a HoldingChild runs in its child: a waiting lock that lives as long as the returned
// pointer, typed void so the holder needs nothing of LockFile.
std::function<std::shared_ptr<void>()> locker(const std::string& path, bool exclusive) {
    return [=] { return std::make_shared<LockFile>(path, true, exclusive); };
}

class LockFileTest : public ::testing::Test {
  protected:
    // LockFile does not create the directory of its file (see MissingLockDirectoryCannotCreate),
    // so each test makes it first.
    void SetUp() override { dir_.makeDirectory("lock"); }
    std::string lockPath() const { return repository_files::lockPath(dir_.path()); }
    ScratchDirectory dir_;
};

// Only shared with shared is granted; any pairing with an exclusive side is refused without
// waiting.
TEST_F(LockFileTest, SharedAndExclusiveAcrossProcesses) {
    struct Case {
        bool heldExclusive;
        bool wantedExclusive;
        int expected;
    } cases[] = {
        {false, false, kGranted},  // two readers proceed together
        {false, true, kLocked},    // a reader blocks a writer
        {true, false, kLocked},    // a writer blocks a reader
        {true, true, kLocked},     // two writers exclude each other
    };
    for (const Case& c : cases) {
        HoldingChild holder(locker(lockPath(), c.heldExclusive));
        ASSERT_TRUE(holder.acquired());
        EXPECT_EQ(tryLockInChild(lockPath(), c.wantedExclusive), c.expected)
            << "held exclusive " << c.heldExclusive << ", wanted exclusive " << c.wantedExclusive;
        holder.release();
        // A fresh exclusive try granted after release shows the lock left with the holder's exit,
        // so the next case starts from a free file.
        EXPECT_EQ(tryLockInChild(lockPath(), true), kGranted) << "released by the holder's exit";
    }
}

TEST_F(LockFileTest, LockedTextNamesTheLockFile) {
    HoldingChild holder(locker(lockPath(), true));
    ASSERT_TRUE(holder.acquired());
    try {
        LockFile lock(lockPath(), false, false);
        FAIL() << "lock granted while another process holds it exclusive";
    } catch (const LockFile::Locked& locked) {
        // The Locked text is the lock path followed by ": locked".
        EXPECT_EQ(std::string(locked.what()), lockPath() + ": locked");
    }
}

TEST_F(LockFileTest, SecondWriterWaitsAndSeesTheFirstWritersResult) {
    const std::string result = dir_ / "result";
    writeFile(result, "before");
    // The lambda hands back the lock at once; the detached thread keeps its own copy of the
    // pointer, writes "first" after 300 ms and only then unlocks.
    HoldingChild first([&]() -> std::shared_ptr<void> {
        auto lock = std::make_shared<LockFile>(lockPath(), true, true);
        // Hand the lock back only after the change is complete.
        std::thread([lock, result] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writeFile(result, "first");
            lock->unlock();
        }).detach();
        return lock;
    });
    ASSERT_TRUE(first.acquired());
    const auto start = std::chrono::steady_clock::now();
    // This waiting exclusive lock can come only after that unlock, so it must have waited (200 ms
    // leaves slack below the 300) and must see "first".
    LockFile second(lockPath(), true, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(readFile(result), "first");
}

TEST_F(LockFileTest, ReaderBlocksWaitingWriterUntilReleased) {
    auto holder = std::make_unique<HoldingChild>(locker(lockPath(), false));
    ASSERT_TRUE(holder->acquired());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder->release();
    });
    const auto start = std::chrono::steady_clock::now();
    // Waits behind the shared holder until the releaser thread lets it go about 300 ms later.
    LockFile writer(lockPath(), true, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    releaser.join();
    // Once granted the writer is exclusive, so even a shared try from another process is refused.
    EXPECT_EQ(tryLockInChild(lockPath(), false), kLocked);
}

TEST_F(LockFileTest, UnlockReleasesAndKeepsTheFile) {
    LockFile lock(lockPath(), true, true);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(tryLockInChild(lockPath(), false), kLocked);
    lock.unlock();
    lock.unlock();  // idempotent
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(tryLockInChild(lockPath(), true), kGranted);
    // unlock releases the lock but leaves the file at its path.
    EXPECT_TRUE(test_support::exists(lockPath()));
}

TEST_F(LockFileTest, OpeningTruncatesAndCreatesOwnerWritable) {
    writeFile(lockPath(), "stale content");
    LockFile lock(lockPath(), true, false);
    // Opening empties whatever the file held before.
    EXPECT_EQ(readFile(lockPath()), "");
    struct stat status;
    ASSERT_EQ(::stat(lockPath().c_str(), &status), 0);
    EXPECT_TRUE(status.st_mode & S_IWUSR);
}

TEST_F(LockFileTest, MissingLockDirectoryCannotCreate) {
    const std::string path = repository_files::lockPath(dir_ / "elsewhere");
    try {
        LockFile lock(path, true, true);
        FAIL() << "locked a file in a missing directory";
    } catch (const FilesystemError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create: " + path + ": " + std::strerror(ENOENT));
        EXPECT_EQ(error.message, "Cannot create");
        EXPECT_EQ(error.path, path);
        EXPECT_EQ(error.errorNumber, ENOENT);
    }
}

// Anything at the lock file's name but a regular file of its own is refused
// and left as it is: truncating a planted link would empty the file it leads
// to (/etc/passwd, say), and opening a FIFO could block.
TEST_F(LockFileTest, AnythingButAFileOfItsOwnIsRefusedUntouched) {
    // The file a planted name leads to; it is rewritten each case so its content can be checked
    // afterward.
    const std::string victim = dir_ / "victim";
    struct Case {
        const char* name;
        std::function<int(const char*)> plant;
        int error;
        mode_t kind;  // what stays at the name
    };
    // Each case plants one kind of object at the lock's name, with the errno the refusal must
    // carry and the file type that must still be there: a second hard link gives EMLINK, either
    // symbolic link ELOOP, a FIFO EINVAL, a directory EISDIR.
    const std::vector<Case> cases = {
        {"hard link", [&](const char* path) { return ::link(victim.c_str(), path); }, EMLINK,
         S_IFREG},
        {"symbolic link", [&](const char* path) { return ::symlink(victim.c_str(), path); }, ELOOP,
         S_IFLNK},
        {"dangling symbolic link",
         [&](const char* path) { return ::symlink((dir_ / "created").c_str(), path); }, ELOOP,
         S_IFLNK},
        {"FIFO", [](const char* path) { return ::mkfifo(path, 0600); }, EINVAL, S_IFIFO},
        {"directory", [](const char* path) { return ::mkdir(path, 0700); }, EISDIR, S_IFDIR},
    };
    for (const Case& c : cases) {
        writeFile(victim, "precious");
        ASSERT_EQ(c.plant(lockPath().c_str()), 0) << c.name;
        const std::string expected = "Cannot create: " + lockPath() + ": " + std::strerror(c.error);
        // The attempts run in a child so that an open that blocks ends with that child, not with
        // the test process.
        const int result = runInChild([&] {
            ::alarm(10);  // a lock that blocks fails instead of hanging the test
            // Shared and exclusive opens must both be refused with the expected text and errno; 1
            // means a lock was granted, 2 a wrong error, 0 both refused.
            for (const bool exclusive : {false, true}) {
                try {
                    LockFile lock(lockPath(), true, exclusive);
                    return 1;
                } catch (const FilesystemError& error) {
                    if (error.what() != expected || error.errorNumber != c.error) {
                        return 2;
                    }
                }
            }
            return 0;
        });
        EXPECT_EQ(result, 0) << c.name << ": expected " << expected;
        EXPECT_EQ(readFile(victim), "precious") << c.name;
        // The dangling link points at "created"; its absence shows no open went through the link
        // to make that file.
        EXPECT_FALSE(test_support::exists(dir_ / "created")) << c.name;
        struct stat status;
        ASSERT_EQ(::lstat(lockPath().c_str(), &status), 0) << c.name;
        EXPECT_EQ(status.st_mode & S_IFMT, c.kind) << c.name;
        // Clears the name so the next case can plant its own object there.
        test_support::removeTree(lockPath());
    }
}

// A user who can open the lock file can take the read lock and keep every
// change waiting: a root run closes the file to others whatever it finds,
// before it locks. A reader that may change nothing leaves the mode alone.
TEST_F(LockFileTest, RootClosesTheLockFileToOtherUsers) {
    // The test changes ownership-bound modes and opens the file as the nobody user, which only
    // root can do.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: a root run and another user";
    }
    // These directory modes let nobody reach the lock file by path, so a later EACCES comes from
    // the file's own mode or ACL.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((dir_ / "lock").c_str(), 0755), 0);
    const uid_t nobody = test_support::nobodyUser();
    const gid_t nogroup = test_support::nobodyGroup();
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"made by the run", [] {}},
        {"left mode 0644", [&] { writeFile(lockPath(), "", 0644); }},
        {"with `setfacl -m u:nobody:r`",
         [&] {
             writeFile(lockPath(), "", 0600);
             test_support::grantUser(lockPath(), nobody, 4);
         }},
    };
    for (const bool exclusive : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (exclusive ? ", exclusive" : ", shared"));
            c.prepare();
            if (test_support::exists(lockPath())) {
                // In each prepared state nobody can open the file before the lock is taken, so the
                // later refusal is the run's doing.
                ASSERT_EQ(test_support::openErrorAs(nobody, nogroup, lockPath()), 0);
            }
            LockFile lock(lockPath(), false, exclusive);
            // After a root run takes the lock, shared or exclusive, the file has mode 0600 and no
            // access ACL, whatever it was before.
            EXPECT_EQ(test_support::permissionBits(lockPath()), 0600u);
            EXPECT_FALSE(test_support::hasAccessAcl(lockPath()));
            EXPECT_EQ(test_support::openErrorAs(nobody, nogroup, lockPath()), EACCES);
            // Unlock and unlink free the name, so "made by the run" finds no file in the next
            // round.
            lock.unlock();
            ::unlink(lockPath().c_str());
        }
    }
    writeFile(lockPath(), "", 0644);
    {
        // A reader lock with a zero wait on a free 0644 file is held, and the mode check below
        // shows it did not close the file to others.
        const ReadOnlyLock reader(lockPath(), std::chrono::milliseconds(0));
        EXPECT_TRUE(reader.held());
    }
    EXPECT_EQ(test_support::permissionBits(lockPath()), 0644u);
}

TEST_F(LockFileTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
    LockFile lock(lockPath(), true, true);
    // Opening and closing a second descriptor of the file must not drop the lock, as closing any
    // descriptor of a file drops the process's classic fcntl record locks.
    const int other = ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(other, -1);
    ::close(other);
    EXPECT_EQ(tryLockInChild(lockPath(), false), kLocked);
}

TEST_F(LockFileTest, ConflictsWithClassicRecordLocksOfOtherTools) {
    LockFile lock(lockPath(), true, true);
    // A child asks for a classic fcntl read lock on the first byte; a refusal with EAGAIN or
    // EACCES (result 0) shows the LockFile lock is seen by programs using record locks.
    const int result = runInChild([&] {
        const int fd = ::open(lockPath().c_str(), O_RDWR);
        struct flock request = {};
        request.l_type = F_RDLCK;
        request.l_whence = SEEK_SET;
        request.l_len = 1;
        const bool refused =
            ::fcntl(fd, F_SETLK, &request) == -1 && (errno == EAGAIN || errno == EACCES);
        return refused ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// A program started while the lock is held (a product handler) must not keep
// the lock alive after this process lets it go.
TEST_F(LockFileTest, StartedProgramsDoNotInheritTheLock) {
    LockFile lock(lockPath(), true, true);
    pid_t sleeper = -1;
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    // sleep starts while the lock is held; had it inherited the lock's descriptor, the lock would
    // outlive the unlock below.
    ASSERT_EQ(::posix_spawn(&sleeper, program, nullptr, nullptr, argv, environ), 0);
    lock.unlock();
    // Tried while sleep still runs, so a grant shows sleep holds nothing; sleep is then killed and
    // reaped whatever the result.
    const int result = tryLockInChild(lockPath(), true);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(result, kGranted);
}

// --- Waits that people can see -------------------------------------------

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How many descriptors this process has open.
size_t openDescriptors() {
    // Each entry of /proc/self/fd is one open descriptor; the tests compare two counts to see that
    // a failed wait closed what it opened.
    return test_support::listDirectory("/proc/self/fd").size();
}

// The POSIX timers this process has (one "ID:" line each).
size_t posixTimers() {
    size_t count = 0;
    for (const std::string& line : test_support::lines(readFile("/proc/self/timers"))) {
        // rfind at position 0 is a starts-with test, and the bool adds 0 or 1.
        count += line.rfind("ID:", 0) == 0;
    }
    return count;
}

// Reporting for tests: the notice lines collected, the limit given.
struct Collected {
    std::mutex mutex;
    std::vector<std::string> lines;

    // The notice appends under the mutex; the timeout always returns the fixed limit, and a limit
    // of zero lets the wait run until the lock comes, as the long-wait test shows.
    LockFile::WaitReporting reporting(milliseconds noticeAfter, milliseconds limit) {
        LockFile::WaitReporting reporting;
        reporting.noticeAfter = noticeAfter;
        reporting.notice = [this](const std::string& line) {
            std::lock_guard<std::mutex> hold(mutex);
            lines.push_back(line);
        };
        reporting.timeout = [limit] { return limit; };
        return reporting;
    }
};

class LockWaitTest : public LockFileTest {
  protected:
    // A child holding the lock, having written its process ID where the
    // test can read it.
    std::unique_ptr<HoldingChild> holdInChild(bool exclusive) {
        const std::string path = lockPath();
        const std::string pidFile = pidFile_;
        // Runs in the child, so it captures copies of the paths rather than the fixture; the pid
        // is written only after the lock is held.
        auto holder = std::make_unique<HoldingChild>([=]() -> std::shared_ptr<void> {
            auto lock = std::make_shared<LockFile>(path, false, exclusive);
            writeFile(pidFile, std::to_string(::getpid()));
            return lock;
        });
        EXPECT_TRUE(holder->acquired());
        return holder;
    }
    std::string holderPid() const { return readFile(pidFile_); }
    std::string expectedNotice() const {
        const std::string pid = holderPid();
        // /proc/<pid>/comm holds the command name followed by a line end.
        std::string command = readFile("/proc/" + pid + "/comm");
        command.pop_back();  // its line end
        // The notice reads "<executable>: waiting for the repository lock <path> held by process
        // <pid> (<command>)" plus a line end.
        return executableName() + ": waiting for the repository lock " + lockPath() +
               " held by process " + pid + " (" + command + ")\n";
    }
    // Lets the holder go after `delay`, from another thread.
    std::thread releaseAfter(std::unique_ptr<HoldingChild>& holder, milliseconds delay) {
        // Captures the holder by reference, so each test joins the thread before that unique_ptr
        // goes.
        return std::thread([&holder, delay] {
            std::this_thread::sleep_for(delay);
            holder->release();
        });
    }

    std::string pidFile_ = dir_ / "holder-pid";
};

TEST_F(LockWaitTest, LongWaitIsShownOnceNamingTheHolder) {
    struct Case {
        bool heldExclusive;
        bool wantedExclusive;
    } cases[] = {{true, true}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("held exclusive ") + (c.heldExclusive ? "yes" : "no") +
                     ", wanted exclusive " + (c.wantedExclusive ? "yes" : "no"));
        auto holder = holdInChild(c.heldExclusive);
        const std::string expected = expectedNotice();
        Collected collected;
        std::thread releaser = releaseAfter(holder, milliseconds(800));
        const auto start = Clock::now();
        // Four times the notice delay: one line all the same.
        LockFile lock(lockPath(), true, c.wantedExclusive,
                      collected.reporting(milliseconds(200), milliseconds(0)));
        const auto waited = Clock::now() - start;
        releaser.join();
        EXPECT_TRUE(lock.held());
        // Released at 800 ms (700 leaves slack) with a notice due after 200 ms: exactly one line,
        // so the notice is not repeated.
        EXPECT_GE(waited, milliseconds(700));
        ASSERT_EQ(collected.lines.size(), 1u);
        EXPECT_EQ(collected.lines[0], expected);
    }
}

TEST_F(LockWaitTest, ShortWaitShowsNothing) {
    auto holder = holdInChild(true);
    Collected collected;
    std::thread releaser = releaseAfter(holder, milliseconds(200));
    // The notice is due after 1500 ms but the holder goes at 200 ms, so no line is written.
    LockFile lock(lockPath(), true, true, collected.reporting(milliseconds(1500), milliseconds(0)));
    releaser.join();
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(collected.lines.empty());
}

// A free lock is taken without asking for the limit: the store is not read
// (an unusable value of it makes no difference) until a wait begins.
TEST_F(LockWaitTest, LimitIsAskedForOnlyWhenTheLockIsBusy) {
    test_support::ConfigStore store;
    // A text value where the reader wants another type, so asking for the limit fails.
    store.writeConfig({test_support::textValue("LockTimeout", "1")});
    { LockFile free(lockPath(), true, true); }
    auto holder = holdInChild(true);
    const size_t descriptors = openDescriptors();
    try {
        // The busy lock does ask, and fails with the store's error; the equal descriptor count
        // shows the file opened for the wait was closed.
        LockFile busy(lockPath(), true, true);
        FAIL() << "granted while held";
    } catch (const vexception& error) {
        EXPECT_EQ(error.message(), "RegGetValue invalid type of 'LockTimeout");
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(LockWaitTest, LimitEndsTheWaitWithLocked) {
    struct Case {
        const char* what;
        milliseconds noticeAfter;
        milliseconds limit;
        size_t notices;
    } cases[] = {
        {"before the notice", milliseconds(2000), milliseconds(400), 0},
        {"after the notice", milliseconds(150), milliseconds(600), 1},
    };
    // With limit 400 and notice 2000 the wait ends with no line; with notice 150 and limit 600 one
    // line comes first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto holder = holdInChild(true);
        const size_t descriptors = openDescriptors();
        Collected collected;
        const auto start = Clock::now();
        try {
            LockFile lock(lockPath(), true, false, collected.reporting(c.noticeAfter, c.limit));
            ADD_FAILURE() << "granted while held";
        } catch (const LockFile::Locked& locked) {
            EXPECT_EQ(std::string(locked.what()), lockPath() + ": locked");
        }
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, c.limit);
        // The wait lasts at least the limit and ends within 1.5 s after it.
        EXPECT_LT(waited, c.limit + milliseconds(1500));
        EXPECT_EQ(collected.lines.size(), c.notices);
        EXPECT_EQ(openDescriptors(), descriptors) << "the lock file's descriptor is closed";
        // A wait that times out leaves the holder's lock in place.
        EXPECT_EQ(tryLockInChild(lockPath(), false), kLocked) << "the holder keeps its lock";
    }
}

// The limit of the store: "LockTimeout" seconds.
TEST_F(LockWaitTest, StoreLimitEndsTheWait) {
    test_support::ConfigStore store;
    // A number of seconds; 1 means the wait must end after at least 1000 ms.
    store.writeConfig({test_support::dwordValue("LockTimeout", 1)});
    auto holder = holdInChild(true);
    const auto start = Clock::now();
    EXPECT_THROW(LockFile(lockPath(), true, true), LockFile::Locked);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(1000));
    EXPECT_LT(waited, milliseconds(1900)) << "ended before the notice would be shown";
}

// The timer's signal goes back to what it was, blocked or not, with the
// handler it had, and no timer stays.
TEST_F(LockWaitTest, WaitLeavesNoTimerOrSignalHandlerBehind) {
    // The signal whose handler and mask each case sets before the wait and checks after it.
    const int signal = SIGRTMIN + 2;
    struct Case {
        bool blocked;
        void (*handler)(int);
    } cases[] = {{false, SIG_DFL}, {true, SIG_DFL}, {false, SIG_IGN}, {true, SIG_IGN}};
    const size_t timers = posixTimers();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.blocked ? "blocked" : "unblocked") +
                     (c.handler == SIG_IGN ? ", ignored" : ", default"));
        struct sigaction mine = {}, before = {};
        mine.sa_handler = c.handler;
        ASSERT_EQ(::sigaction(signal, &mine, &before), 0);
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, signal);
        // Each case blocks or unblocks the signal; old keeps the mask to restore at the end.
        pthread_sigmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, &old);

        auto holder = holdInChild(true);
        Collected collected;
        std::thread releaser = releaseAfter(holder, milliseconds(500));
        {
            // The timer fires for the notice and is set for the limit; the
            // lock comes when the holder goes, long before that.
            LockFile lock(lockPath(), true, true,
                          collected.reporting(milliseconds(100), milliseconds(5000)));
            // Notice after 100 ms, release at 500 ms, limit 5000 ms: one line, the lock granted,
            // and the limit never reached.
            EXPECT_EQ(collected.lines.size(), 1u);
        }
        releaser.join();

        struct sigaction after = {};
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, c.handler);
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        // Handler and mask must be as the case set them, nothing pending, and no more POSIX timers
        // than before.
        EXPECT_EQ(sigismember(&now, signal) == 1, c.blocked);
        sigset_t pending;
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, signal) == 1);
        EXPECT_EQ(posixTimers(), timers);

        // Restores the mask and handler from before the case, so the next case and tests start
        // clean.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::sigaction(signal, &before, nullptr);
    }
}

// The program ends on SIGTERM whatever it is doing, waiting for the lock
// included: the termination handler removes what is registered and the
// process dies of the signal, timer or not.
TEST_F(LockWaitTest, TerminationSignalStillEndsAWaitingProcess) {
    auto holder = holdInChild(true);
    const std::string leftover = dir_.writeFile("leftover", "temporary");
    const std::string noticed = dir_ / "noticed";
    // The waiter installs termination handling, registers the leftover file for removal and waits
    // for the held lock, writing its notice to a file the parent polls.
    const pid_t waiter = ::fork();
    ASSERT_NE(waiter, -1);
    if (waiter == 0) {
        RunTime::TerminationHandlers handlers;
        RunTime::RemoveOnTermination removal(leftover);
        LockFile::WaitReporting reporting;
        reporting.noticeAfter = milliseconds(100);
        reporting.notice = [&](const std::string& line) { writeFile(noticed, line); };
        try {
            LockFile lock(lockPath(), true, true, reporting);
        } catch (...) {
        }
        ::_exit(3);  // granted or failed: neither should happen
    }
    // Polls up to ten seconds for the notice, which shows the child is inside the wait before
    // SIGTERM is sent.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!test_support::exists(noticed) && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(test_support::exists(noticed)) << "the wait was not shown";
    ::kill(waiter, SIGTERM);
    int status = 0;
    ::waitpid(waiter, &status, 0);
    // The child must die of SIGTERM itself; exit code 3 would mean the wait returned or threw.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    // The termination handler removed the registered file before the process died.
    EXPECT_FALSE(test_support::exists(leftover));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
