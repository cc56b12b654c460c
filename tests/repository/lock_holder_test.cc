/*
 * Tests the lookup of who holds a lock. parseLockLine turns one line of a kernel lock listing into
 * a LockRecord. findHolder searches a /proc-shaped folder for the process whose lock would keep a
 * request on a file waiting, and waitNotice words the message shown meanwhile. The fixture writes
 * a fake "locks" listing plus per-process "comm" and "fdinfo" entries, so each choice findHolder
 * makes can be checked case by case. The last test takes a real open-file lock in a child process
 * and searches the real /proc.
 */
#include "repository/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "repository/child_process.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace lock_holder {
namespace {

using test_support::ScratchDirectory;
using test_support::writeFile;

// The lock file of these tests as the listings name it: fe:00:5441753.
const FileId kFile{0xfe, 0x00, 5441753};

// Each case gives the fields parseLockLine must pull from one line. "->" marks a request still
// waiting, WRITE means exclusive, and an end of "EOF" becomes -1. Device numbers are read as hex
// and the inode as decimal: "103:02:7" gives major 0x103, minor 2, inode 7, and "08:11:408224"
// gives 8, 0x11, 408224.
TEST(LockHolder, ParsesTheKernelsLockLines) {
    struct Case {
        const char* line;
        const char* kind;
        bool waiting;
        bool exclusive;
        long pid;
        FileId file;
        long long start;
        long long end;
    };
    const Case cases[] = {
        {"1: OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0 0", "OFDLCK", false, true, -1, kFile, 0, 0},
        {"12: POSIX  ADVISORY  READ 16788 08:11:408224 0 EOF",
         "POSIX",
         false,
         false,
         16788,
         {8, 0x11, 408224},
         0,
         -1},
        {"2: -> OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0 0", "OFDLCK", true, true, -1, kFile, 0,
         0},
        {"3: FLOCK  ADVISORY  WRITE 567 00:2f:12 0 EOF",
         "FLOCK",
         false,
         true,
         567,
         {0, 0x2f, 12},
         0,
         -1},
        {"4: POSIX  ADVISORY  WRITE 99 103:02:7 100 199",
         "POSIX",
         false,
         true,
         99,
         {0x103, 2, 7},
         100,
         199},
    };
    for (const Case& c : cases) {
        // Tags every failing expectation inside the loop with the line under test.
        SCOPED_TRACE(c.line);
        LockRecord record;
        // ASSERT ends the whole test at the first line that does not parse, since the record's
        // fields would then mean nothing.
        ASSERT_TRUE(parseLockLine(c.line, record));
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.waiting, c.waiting);
        EXPECT_EQ(record.exclusive, c.exclusive);
        EXPECT_EQ(record.pid, c.pid);
        EXPECT_EQ(record.file.major, c.file.major);
        EXPECT_EQ(record.file.minor, c.file.minor);
        EXPECT_EQ(record.file.inode, c.file.inode);
        EXPECT_EQ(record.start, c.start);
        EXPECT_EQ(record.end, c.end);
    }
    // What is not a lock line is left alone.
    const char* const rejected[] = {
        "",
        "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0 0",
        "1: OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0",  // no end
        "1: POSIX  ADVISORY  WRITE 10 <none>:0 0 EOF",
        "1: POSIX  ADVISORY  WRITE x10 fe:00:5441753 0 EOF",
        "1: POSIX  ADVISORY  WRITE 10 fe:00:54417x 0 EOF",
        "x: POSIX  ADVISORY  WRITE 10 fe:00:5441753 0 EOF",
        "1: POSIX  ADVISORY  WRITE 10 fe:00:5441753 0 END",
    };
    // Rejected are an empty line, a line still carrying fdinfo's "lock:\t" prefix, a missing end,
    // a device without numbers, and a non-numeric pid, inode or index. An end that is neither a
    // number nor EOF is rejected too.
    for (const char* line : rejected) {
        LockRecord record;
        EXPECT_FALSE(parseLockLine(line, record)) << line;
    }
}

// A folder laid out like /proc: "locks", and per process "comm" and
// "fdinfo/<fd>".
class LockHolderListings : public ::testing::Test {
  protected:
    void locks(const std::string& text) { writeFile(proc_ / "locks", text); }
    // An empty comm writes no comm file, so findHolder has no command to read for that pid.
    void process(int pid, const std::string& comm) {
        proc_.makeDirectory(std::to_string(pid));
        proc_.makeDirectory(std::to_string(pid) + "/fdinfo");
        if (!comm.empty()) {
            writeFile(proc_ / (std::to_string(pid) + "/comm"), comm + "\n");
        }
    }
    // The lock lines come after fixed header fields, each already prefixed "lock:\t" by the
    // caller, as fdinfo shows them.
    void descriptor(int pid, int fd, const std::string& lockLines) {
        writeFile(proc_ / (std::to_string(pid) + "/fdinfo/" + std::to_string(fd)),
                  "pos:\t0\nflags:\t02100002\nmnt_id:\t27\nino:\t5441753\n" + lockLines);
    }
    // Always asks about kFile. exclusive is the kind of request: a write request is blocked by any
    // granted lock, a read request only by an exclusive one.
    std::optional<Holder> find(bool exclusive) const {
        return findHolder(proc_.path(), kFile, exclusive);
    }
    ScratchDirectory proc_{"lock-holder-proc"};
};

// Its pid field is -1, so the holder can only be found through the processes' fdinfo lock lines.
const char kOfdWrite[] = "1: OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0 0\n";

TEST_F(LockHolderListings, ClassicRecordLockNamesItsProcess) {
    locks(
        "1: POSIX  ADVISORY  WRITE 16788 fe:00:10965775 0 EOF\n"
        "2: POSIX  ADVISORY  READ  1234 fe:00:5441753 0 EOF\n");
    process(1234, "corvent");
    // A POSIX lock names its pid in the listing itself, so no fdinfo entry is needed here.
    const auto holder = find(true);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, 1234);
    EXPECT_EQ(holder->command, "corvent");
    EXPECT_FALSE(find(false)) << "a shared lock does not keep a reader waiting";
}

// Pid 77 locks another inode (999), and the "->" line is a request still waiting; findHolder must
// skip both.
TEST_F(LockHolderListings, OpenFileLockIsFoundThroughTheDescriptorsOfProcesses) {
    locks(std::string("1: OFDLCK ADVISORY  WRITE -1 fe:00:999 0 0\n") + kOfdWrite +
          "2: -> OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0 0\n");
    process(77, "other");
    descriptor(77, 3, "");
    descriptor(77, 4, "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:999 0 0\n");
    process(312, "holder");
    descriptor(312, 0, "");
    descriptor(312, 12, std::string("lock:\t") + kOfdWrite);
    process(400, "inherited");  // a child sharing the open file
    descriptor(400, 12, std::string("lock:\t") + kOfdWrite);
    // The held lock is exclusive, so read and write requests both wait on it. Of 312 and 400,
    // which share the lock, the lower pid is reported.
    for (const bool exclusive : {true, false}) {
        const auto holder = find(exclusive);
        ASSERT_TRUE(holder) << exclusive;
        EXPECT_EQ(holder->pid, 312) << "the lowest process that holds it";
        EXPECT_EQ(holder->command, "holder");
    }
}

TEST_F(LockHolderListings, WhatDoesNotKeepTheRequestWaitingNamesNobody) {
    struct Case {
        const char* what;
        std::string line;  // in /proc/locks and on the holder's "lock:" line
        bool exclusive;    // the request
    };
    // findHolder ignores locks on other inodes or devices, waiting requests, flocks, leases,
    // ranges starting after byte 0, and a shared lock when the request is shared.
    const std::vector<Case> cases = {
        {"another file", "1: POSIX  ADVISORY  WRITE 50 fe:00:5441754 0 EOF", true},
        {"another device", "1: POSIX  ADVISORY  WRITE 50 fe:01:5441753 0 EOF", true},
        {"a request still waiting", "1: -> POSIX  ADVISORY  WRITE 50 fe:00:5441753 0 EOF", true},
        {"a whole-file flock", "1: FLOCK  ADVISORY  WRITE 50 fe:00:5441753 0 EOF", true},
        {"a lease", "1: LEASE  ACTIVE    READ  50 fe:00:5441753 0 EOF", true},
        {"a range after byte 0", "1: POSIX  ADVISORY  WRITE 50 fe:00:5441753 1 EOF", true},
        {"a reader for a reader", "1: OFDLCK ADVISORY  READ -1 fe:00:5441753 0 0", false},
        {"nothing at all", "", true},
    };
    process(50, "bystander");
    // Each case rewrites both the listing and pid 50's fdinfo, so only that case's line is
    // present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        locks(c.line + "\n");
        descriptor(50, 7, "lock:\t" + c.line + "\n");
        EXPECT_FALSE(find(c.exclusive));
    }
}

TEST_F(LockHolderListings, WhatCannotBeReadStillGivesWhatIsKnown) {
    // An older kernel shows the process that took an open-file lock; when no
    // descriptor shows it (another user's process), that is the best guess.
    locks("1: OFDLCK ADVISORY  WRITE 4321 fe:00:5441753 0 0\n");
    // There is no process folder at all, so the pid comes straight from the listing and the
    // command stays empty.
    auto holder = find(true);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, 4321);
    EXPECT_EQ(holder->command, "") << "no comm to read";

    // A command that could disturb the terminal is shown defused.
    process(4321, "bad\x1b]0;x\x07");
    // The same pid folder now has a comm file, whose control bytes must come back escaped rather
    // than raw.
    holder = find(true);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->command, "bad\\x1B]0;x\\x07");
    process(4321,
            "\xc2\x9b"
            "2J\xe2\x80\xae"
            "x\xe4\xb8");
    holder = find(true);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->command, "\\u009B2J\\u202Ex\\xE4\\xB8") << "C1, bidi, a cut character";

    // With the listing gone, findHolder returns nothing rather than failing.
    test_support::removeTree(proc_ / "locks");
    EXPECT_FALSE(find(true)) << "no listing";
}

// waitNotice gives the program name and lock path, then the pid with the command in parentheses.
// An empty command leaves the bare pid, and no holder gives "(held by another process)".
TEST(LockHolder, NoticeNamesTheLockFileAndWhatIsKnownOfTheHolder) {
    const std::string path = "/opt/tarvo/admin/repository/lock/repository";
    struct Case {
        std::optional<Holder> holder;
        const char* line;
    };
    const Case cases[] = {
        {Holder{1234, "corvent"},
         "corvent: waiting for the repository lock "
         "/opt/tarvo/admin/repository/lock/repository held by process 1234 (corvent)\n"},
        {Holder{1234, ""},
         "corvent: waiting for the repository lock "
         "/opt/tarvo/admin/repository/lock/repository held by process 1234\n"},
        {std::nullopt,
         "corvent: waiting for the repository lock "
         "/opt/tarvo/admin/repository/lock/repository (held by another process)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waitNotice("corvent", path, c.holder), c.line);
    }
}

// The kernel's own listings: a process of ours holding an open-file lock is
// found, and its command read.
TEST(LockHolder, FindsTheProcessHoldingARealOpenFileLock) {
    ScratchDirectory dir("lock-holder");
    const std::string path = dir / "lock";
    writeFile(path, "");
    const std::string pidFile = dir / "holder";
    // The child takes an exclusive open-file lock on byte 0 and writes its pid for the parent to
    // compare. It returns a handle whose deleter closes the descriptor; throwing reports that no
    // lock was taken.
    testing::HoldingChild holder([&]() -> std::shared_ptr<void> {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        request.l_len = 1;
        // F_OFD_SETLK does not wait, so a lock held elsewhere fails at once instead of hanging the
        // child.
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &request) != 0) {
            throw std::runtime_error("no lock");
        }
        writeFile(pidFile, std::to_string(::getpid()));
        return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
    });
    ASSERT_TRUE(holder.acquired());
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Built from stat's device and inode, the same triple the kernel listing uses to name the
    // file.
    const FileId file{major(status.st_dev), minor(status.st_dev), status.st_ino};
    // A read request, which the child's exclusive lock blocks.
    const auto found = findHolder("/proc", file, false);
    ASSERT_TRUE(found) << "the kernel's listing shows no holder";
    EXPECT_EQ(std::to_string(found->pid), test_support::readFile(pidFile));
    EXPECT_EQ(found->command + "\n",
              test_support::readFile("/proc/" + std::to_string(found->pid) + "/comm"));
    // Once the child has released the lock, not even a write request finds a holder.
    holder.release();
    EXPECT_FALSE(findHolder("/proc", file, true)) << "released";
}

}  // namespace
}  // namespace lock_holder
}  // namespace key
}  // namespace kelmar
