#include "repository/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "key/filesystem_error.h"
#include "repository/child_process.h"
#include "repository/repository_files.h"
#include "support/files.h"
#include "support/scratch_directory.h"

extern char** environ;

namespace kelmar {
namespace key {
namespace {

using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;
using testing::HoldingChild;
using testing::runInChild;

enum TryResult { kGranted = 0, kLocked = 1 };

// Tries the lock without waiting, in a separate process.
int tryLockInChild(const std::string& path, bool exclusive) {
    return runInChild([&] {
        try {
            LockFile lock(path, false, exclusive);
            return int(kGranted);
        } catch (const LockFile::Locked&) {
            return int(kLocked);
        }
    });
}

std::function<std::shared_ptr<void>()> locker(const std::string& path, bool exclusive) {
    return [=] { return std::make_shared<LockFile>(path, true, exclusive); };
}

class LockFileTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_.makeDirectory("lock"); }
    std::string lockPath() const { return repository_files::lockPath(dir_.path()); }
    ScratchDirectory dir_;
};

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
        EXPECT_EQ(std::string(locked.what()), lockPath() + ": locked");
    }
}

TEST_F(LockFileTest, SecondWriterWaitsAndSeesTheFirstWritersResult) {
    const std::string result = dir_ / "result";
    writeFile(result, "before");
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
    LockFile writer(lockPath(), true, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    releaser.join();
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
    EXPECT_TRUE(test_support::exists(lockPath()));
}

TEST_F(LockFileTest, OpeningTruncatesAndCreatesOwnerWritable) {
    writeFile(lockPath(), "stale content");
    LockFile lock(lockPath(), true, false);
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
    const std::string victim = dir_ / "victim";
    struct Case {
        const char* name;
        std::function<int(const char*)> plant;
        int error;
        mode_t kind;  // what stays at the name
    };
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
        const int result = runInChild([&] {
            ::alarm(10);  // a lock that blocks fails instead of hanging the test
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
        EXPECT_FALSE(test_support::exists(dir_ / "created")) << c.name;
        struct stat status;
        ASSERT_EQ(::lstat(lockPath().c_str(), &status), 0) << c.name;
        EXPECT_EQ(status.st_mode & S_IFMT, c.kind) << c.name;
        test_support::removeTree(lockPath());
    }
}

TEST_F(LockFileTest, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
    LockFile lock(lockPath(), true, true);
    const int other = ::open(lockPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(other, -1);
    ::close(other);
    EXPECT_EQ(tryLockInChild(lockPath(), false), kLocked);
}

TEST_F(LockFileTest, ConflictsWithClassicRecordLocksOfOtherTools) {
    LockFile lock(lockPath(), true, true);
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
    ASSERT_EQ(::posix_spawn(&sleeper, program, nullptr, nullptr, argv, environ), 0);
    lock.unlock();
    const int result = tryLockInChild(lockPath(), true);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(result, kGranted);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
