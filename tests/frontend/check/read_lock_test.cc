// The check's shared lock: taken without creating or emptying the lock
// file, bounded when a writer keeps the lock, and refusing what the
// commands' own lock refuses.

#include "frontend/check/read_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "repository/lock_file.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

using check::ReadLock;
using std::chrono::milliseconds;

// Tests check::ReadLock against kelmar::key::LockFile inside a fresh scratch directory, where
// lockPath names the file "repository". Each test constructs a ReadLock from a path and a wait
// bound, then reads state() and, for the failure cases, error(). LockFile(path, false, false)
// succeeds alongside a held ReadLock, LockFile(path, false, true) throws Locked while it is held,
// and a LockFile of that second form held first makes ReadLock end as kBusy.
class ReadLockTest : public ::testing::Test {
  protected:
    std::string lockPath() const { return dir_ / "repository"; }
    test_support::ScratchDirectory dir_{"corvent-lock"};
};

TEST_F(ReadLockTest, IsHeldSharedAndKeepsWritersOut) {
    test_support::writeFile(lockPath(), "left by a tool");
    const ReadLock lock(lockPath(), milliseconds(100));
    ASSERT_EQ(lock.state(), ReadLock::State::kHeld);
    // The content stays: the commands' lock empties the file, this one does not.
    EXPECT_EQ(test_support::readFile(lockPath()), "left by a tool");
    // Other readers go on, writers are kept out while the check reads.
    EXPECT_NO_THROW(kelmar::key::LockFile(lockPath(), false, false));
    EXPECT_THROW(kelmar::key::LockFile(lockPath(), false, true), kelmar::key::LockFile::Locked);
}

TEST_F(ReadLockTest, AMissingFileIsNotCreated) {
    const ReadLock lock(lockPath(), milliseconds(100));
    EXPECT_EQ(lock.state(), ReadLock::State::kAbsent);
    EXPECT_FALSE(test_support::exists(lockPath()));
    // A missing parent folder also yields kAbsent rather than an error.
    const ReadLock inMissingFolder(dir_ / "lock/repository", milliseconds(100));
    EXPECT_EQ(inMissingFolder.state(), ReadLock::State::kAbsent);
}

TEST_F(ReadLockTest, AWriterThatKeepsTheLockCostsTheWaitOnly) {
    // The writer keeps the lock for the whole test, so ReadLock uses up its full 300 ms and ends
    // as kBusy; the 2000 ms ceiling checks that it then gives up.
    kelmar::key::LockFile writer(lockPath(), false, true);
    const auto started = std::chrono::steady_clock::now();
    const ReadLock lock(lockPath(), milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(lock.state(), ReadLock::State::kBusy);
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(2000));
}

TEST_F(ReadLockTest, RefusesWhatTheCommandsRefuse) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int error;
    };
    // Each case makes one kind of lock path that is not a plain file with a single name, paired
    // with the errno that ReadLock must report for it.
    const Case kCases[] = {
        {"symbolic link",
         [&](const std::string& path) {
             test_support::writeFile(dir_ / "target", "");
             ASSERT_EQ(::symlink((dir_ / "target").c_str(), path.c_str()), 0);
         },
         ELOOP},
        {"folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         EISDIR},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         EINVAL},
        {"second name",
         [&](const std::string& path) {
             test_support::writeFile(path, "");
             // The file itself is regular; only its second name makes it unusable.
             ASSERT_EQ(::link(path.c_str(), (dir_ / "other").c_str()), 0);
         },
         EMLINK},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removing both names first keeps each case from meeting the previous case's file, folder
        // or link.
        test_support::removeTree(lockPath());
        test_support::removeTree(dir_ / "other");
        c.make(lockPath());
        const ReadLock lock(lockPath(), milliseconds(100));
        EXPECT_EQ(lock.state(), ReadLock::State::kUnusable);
        EXPECT_EQ(lock.error(), c.error);
    }
}

TEST_F(ReadLockTest, AFileThatCannotBeOpenedIsUnreadable) {
    // Root opens a mode-0 file anyway, so the open would not fail and the expected state would
    // never be reached.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens files without read permission";
    }
    // With mode 0 the open fails with EACCES, which ReadLock reports as kUnreadable rather than
    // kUnusable.
    test_support::writeFile(lockPath(), "", 0);
    const ReadLock lock(lockPath(), milliseconds(100));
    EXPECT_EQ(lock.state(), ReadLock::State::kUnreadable);
    EXPECT_EQ(lock.error(), EACCES);
}

}  // namespace
