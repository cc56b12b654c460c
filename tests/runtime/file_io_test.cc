/*
 * Tests the file_io layer of RunTime: capped reads, opens with option flags, loops that complete
 * writes, the signal-safe open, write and copy, directory listing, recursive removal with a report
 * of the failed step, and the path-name helpers. Every call returns an errno value, with 0 for
 * success. Many tests replace the table of system calls that file_io calls through:
 * ScopedSystemCalls installs a changed SystemCalls copy for a scope and puts the default table
 * back when the scope ends, even while unwinding. The replacement entries are captureless
 * functions, so the state that scripts them lives in statics and in the globals script and
 * treeFault, which must be set before the table is installed.
 */
#include "runtime/file_io.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace {

namespace file_io = RunTime::file_io;
using RunTime::FileDescriptor;
using test_support::ScratchDirectory;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Fills `size` bytes with the letters 'a' to 'w', repeating every 23 bytes, so a chunk that is
// dropped, repeated or misplaced changes the content that is compared.
std::string bytesOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 23);
    }
    return bytes;
}

// ---- reading with a cap ---------------------------------------------------

TEST(FileIoRead, SizeCapAllowsTheLimitAndRefusesOneByteMore) {
    // Cases sit at zero, at a small size and at one and two of readAll's chunks, each once exactly
    // at the limit and once a byte over it, so the limit check is exercised at a chunk boundary.
    constexpr std::size_t kBuffer = 65536;  // readAll's chunk; limits around it matter
    struct Case {
        std::size_t size;
        std::size_t limit;
        int error;
    };
    // For example, {11, 10, EFBIG}: 11 bytes against a limit of 10 fail with EFBIG, and the first
    // 10 bytes stay in `bytes`.
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, EFBIG},
        {10, 10, 0},
        {11, 10, EFBIG},
        {kBuffer, kBuffer, 0},
        {kBuffer + 1, kBuffer, EFBIG},
        {2 * kBuffer + 7, 2 * kBuffer + 7, 0},
        {2 * kBuffer + 8, 2 * kBuffer + 7, EFBIG},
        {2 * kBuffer + 8, file_io::kNoSizeLimit, 0},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " limit " + std::to_string(c.limit));
        const std::string content = bytesOf(c.size);
        const std::string path = dir.writeFile("data", content);
        // Starting from "stale" shows that readFile replaces the output instead of appending to
        // it.
        std::string bytes = "stale";
        EXPECT_EQ(file_io::readFile(path, bytes, c.limit), c.error);
        if (c.error == 0) {
            EXPECT_EQ(bytes, content);
        } else {
            // What fit stays; nothing past the limit was kept.
            EXPECT_EQ(bytes, content.substr(0, c.limit));
        }
    }
}

TEST(FileIoRead, ReadAllAppendsAndCountsWhatWasThereTowardsTheLimit) {
    ScratchDirectory dir;
    const std::string path = dir.writeFile("data", "12345");
    FileDescriptor file;
    ASSERT_EQ(file_io::openFile(path, O_RDONLY, 0, file), 0);
    std::string bytes = "abc";
    // readAll appends, and the 3 bytes already held count towards the limit of 7, so only 4 of the
    // file's 5 bytes fit: "abc1234" is kept and EFBIG returned.
    EXPECT_EQ(file_io::readAll(file.get(), bytes, 7), EFBIG);
    EXPECT_EQ(bytes, "abc1234");
}

TEST(FileIoRead, ErrorsOfOpenAndReadComeBackAsErrno) {
    ScratchDirectory dir;
    dir.makeDirectory("folder");
    std::string bytes;
    // A missing file gives ENOENT straight from the open.
    EXPECT_EQ(file_io::readFile(dir / "absent", bytes, file_io::kNoSizeLimit), ENOENT);
    // Callers have always seen the read of a directory fail this way.
    EXPECT_EQ(file_io::readFile(dir / "folder", bytes, file_io::kNoSizeLimit), EISDIR);
}

TEST(FileIoRead, ReadAtTakesTheBytesAtAnOffsetAndStopsAtTheEnd) {
    ScratchDirectory dir;
    const std::string path = dir.writeFile("data", "0123456789");
    FileDescriptor file;
    ASSERT_EQ(file_io::openFile(path, O_RDONLY, 0, file), 0);
    const struct {
        off_t offset;
        std::size_t size;
        const char* expected;
    } cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 5, "89"},
                 {10, 3, ""},    {40, 1, ""},    {3, 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        // The "left over" text must be replaced, not extended.
        std::string bytes = "left over";
        EXPECT_EQ(file_io::readAt(file.get(), c.offset, c.size, bytes), 0);
        EXPECT_EQ(bytes, c.expected);
    }
    // The file offset is not moved: a plain read still starts at the start.
    std::string all;
    EXPECT_EQ(file_io::readAll(file.get(), all, file_io::kNoSizeLimit), 0);
    EXPECT_EQ(all, "0123456789");
}

// Interrupted and one-byte reads are completed; a failure comes back as errno.
TEST(FileIoRead, ReadAtRetriesInterruptionsAndShortReads) {
    ScratchDirectory dir;
    const std::string path = dir.writeFile("data", "0123456789");
    FileDescriptor file;
    ASSERT_EQ(file_io::openFile(path, O_RDONLY, 0, file), 0);
    // These are statics because the replacement pread is a captureless lambda and can reach only
    // state with static storage; they are reset for each run.
    static int calls;
    static bool failing;
    calls = 0;
    failing = false;
    file_io::SystemCalls stuttering = file_io::defaultSystemCalls();
    // Odd-numbered calls fail with EINTR and even-numbered ones read a single byte. So the 5 bytes
    // at offset 2 take 10 calls: 5 interrupted and 5 one-byte reads.
    stuttering.pread = [](int fd, void* buffer, size_t, off_t offset) -> ssize_t {
        if (failing) {
            errno = EIO;
            return -1;
        }
        if (++calls % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return file_io::defaultSystemCalls().pread(fd, buffer, 1, offset);
    };
    file_io::ScopedSystemCalls replaced(stuttering);
    std::string bytes;
    EXPECT_EQ(file_io::readAt(file.get(), 2, 5, bytes), 0);
    EXPECT_EQ(bytes, "23456");
    EXPECT_EQ(calls, 10);
    failing = true;
    EXPECT_EQ(file_io::readAt(file.get(), 2, 5, bytes), EIO);
    // On failure readAt leaves `bytes` empty and does not keep the part already read.
    EXPECT_EQ(bytes, "");
}

// ---- open options -----------------------------------------------------------

// Opens `path` on another thread so that an open that blocks shows up as a
// failure instead of hanging the test; a blocked FIFO open is released by
// opening the other end.
int openWithin(const std::string& path, unsigned options, bool fifo) {
    // The lambda takes `path` and `options` by reference; that is sound because get() below waits
    // for it in every case.
    auto opening = std::async(std::launch::async, [&] {
        FileDescriptor file;
        return file_io::openFile(path, O_RDONLY, 0, file, options);
    });
    if (opening.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "open of " << path << " blocked";
        if (fifo) {
            // Opening the FIFO's write end lets a reader that is blocked in open go on, so the
            // get() below returns instead of hanging. The writer is closed again at once.
            FileDescriptor writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
    }
    return opening.get();
}

TEST(FileIoOpen, RegularOnlyRefusesEverythingButAFileWithoutBlocking) {
    ScratchDirectory dir;
    const std::string file = dir.writeFile("file", "x");
    const std::string folder = dir.makeDirectory("folder");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToFolder = dir / "link-to-folder";
    ASSERT_EQ(::symlink(folder.c_str(), linkToFolder.c_str()), 0);

    struct Case {
        std::string path;
        int error;
    };
    // The FIFO and /dev/null are neither files nor folders and give EINVAL. A link to a folder is
    // followed and gives EISDIR, just like the folder itself.
    const Case cases[] = {
        {file, 0}, {folder, EISDIR}, {fifo, EINVAL}, {linkToFolder, EISDIR}, {"/dev/null", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Only the FIFO case needs the release of a blocked open.
        EXPECT_EQ(openWithin(c.path, file_io::kRegularOnly, c.path == fifo), c.error);
    }
    std::string bytes;
    // readFile passes its options on to the open, so it refuses the FIFO the same way.
    EXPECT_EQ(file_io::readFile(fifo, bytes, file_io::kNoSizeLimit, file_io::kRegularOnly), EINVAL);
}

TEST(FileIoOpen, DescriptorIsCloseOnExecAndBlockingAfterTheRegularCheck) {
    ScratchDirectory dir;
    const std::string path = dir.writeFile("file", "x");
    // With either option the descriptor must be close-on-exec and must end up blocking, so
    // kRegularOnly leaves no O_NONBLOCK behind after its check.
    for (unsigned options : {unsigned{file_io::kFollowLinks}, unsigned{file_io::kRegularOnly}}) {
        SCOPED_TRACE(options);
        FileDescriptor file;
        ASSERT_EQ(file_io::openFile(path, O_RDONLY, 0, file, options), 0);
        EXPECT_NE(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
    }
    // A caller's own O_NONBLOCK is left as asked.
    FileDescriptor file;
    // An O_NONBLOCK that the caller passed itself stays set.
    ASSERT_EQ(file_io::openFile(path, O_RDONLY | O_NONBLOCK, 0, file, file_io::kRegularOnly), 0);
    EXPECT_NE(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(FileIoOpen, NoFollowRefusesALinkInTheLastComponentOnly) {
    ScratchDirectory dir;
    const std::string target = dir.writeFile("real/target", "through the link");
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string linkedFolder = dir / "linked";
    ASSERT_EQ(::symlink((dir / "real").c_str(), linkedFolder.c_str()), 0);

    std::string bytes;
    // kNoFollow refuses a link in the last component with ELOOP; without it the link is followed
    // to its target.
    EXPECT_EQ(file_io::readFile(link, bytes, file_io::kNoSizeLimit, file_io::kNoFollow), ELOOP);
    EXPECT_EQ(file_io::readFile(link, bytes, file_io::kNoSizeLimit), 0);
    EXPECT_EQ(bytes, "through the link");
    // A link earlier in the path is the caller's business.
    EXPECT_EQ(file_io::readFile(linkedFolder + "/target", bytes, file_io::kNoSizeLimit,
                                file_io::kNoFollow),
              0);
    FileDescriptor file;
    EXPECT_EQ(
        file_io::openFile(link, O_RDONLY, 0, file, file_io::kNoFollow | file_io::kRegularOnly),
        ELOOP);
    // A failed open leaves the FileDescriptor empty, at -1.
    EXPECT_EQ(file.get(), -1);
}

// ---- writing through a replaced table ----------------------------------------

// What the replaced write and pwrite do, call by call: write at most
// `chunk` bytes; fail the first `interruptFirst` calls and every
// `interruptEvery`-th call with EINTR.
struct WriteScript {
    // The largest number of bytes that one call transfers.
    std::size_t chunk = 0;
    // Period of the EINTR failures; 0 means none.
    int interruptEvery = 0;
    // Number of calls at the start that fail with EINTR.
    int interruptFirst = 0;
    int failWith = 0;  // fail every call with this errno instead
    // Return 0 bytes without an error.
    bool noProgress = false;
    // Counts every call, failed or not; tests read it after the scope has ended.
    int calls = 0;
};
// A global, because the replacement entries are plain functions; scriptedCalls overwrites it for
// each case.
WriteScript script;

// Counts the call and then decides whether it fails. failWith comes before the interruptions. For
// example, with interruptEvery 2, calls 2, 4, 6 and so on fail with EINTR.
bool scriptedFailure() {
    ++script.calls;
    if (script.failWith != 0) {
        errno = script.failWith;
        return true;
    }
    if (script.calls <= script.interruptFirst ||
        (script.interruptEvery > 0 && script.calls % script.interruptEvery == 0)) {
        errno = EINTR;
        return true;
    }
    return false;
}

ssize_t scriptedWrite(int fd, const void* data, size_t size) {
    if (scriptedFailure()) {
        return -1;
    }
    if (script.noProgress) {
        return 0;
    }
    // Passing at most `chunk` bytes to the real write makes the caller see a short write.
    return file_io::defaultSystemCalls().write(fd, data, std::min(size, script.chunk));
}

ssize_t scriptedPwrite(int fd, const void* data, size_t size, off_t offset) {
    if (scriptedFailure()) {
        return -1;
    }
    if (script.noProgress) {
        return 0;
    }
    return file_io::defaultSystemCalls().pwrite(fd, data, std::min(size, script.chunk), offset);
}

// Copies `wanted` into the global script, which also sets its call count, and returns the default
// table with only write and pwrite replaced, for ScopedSystemCalls to install.
file_io::SystemCalls scriptedCalls(const WriteScript& wanted) {
    script = wanted;
    file_io::SystemCalls calls = file_io::defaultSystemCalls();
    calls.write = scriptedWrite;
    calls.pwrite = scriptedPwrite;
    return calls;
}

std::string contentOf(const std::string& path) {
    std::string bytes;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(file_io::readFile(path, bytes, file_io::kNoSizeLimit), 0);
    return bytes;
}

TEST(FileIoWrite, WriteAllCompletesShortAndInterruptedWrites) {
    struct Case {
        const char* name;
        WriteScript script;
        std::size_t size;
        int expectedCalls;
    };
    // Traced call counts: "short" writes 3+3+3+1 bytes in 4 calls. "short and interrupted" writes
    // 4, hits EINTR, writes 4, hits EINTR, writes 2, which makes 5 calls. In "one byte, every
    // other interrupted" the odd calls write one byte each, so 5 bytes take 9 calls. An empty
    // write makes no call.
    const Case cases[] = {
        {"whole", {1000, 0}, 1000, 1},
        {"short", {3, 0}, 10, 4},
        {"interrupted", {1000, 0, 1}, 10, 2},
        {"interrupted thrice", {1000, 0, 3}, 10, 4},
        {"short and interrupted", {4, 2}, 10, 5},
        {"one byte, every other interrupted", {1, 2}, 5, 9},
        {"nothing to write", {1, 0}, 0, 0},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = bytesOf(c.size);
        for (bool positioned : {false, true}) {
            SCOPED_TRACE(positioned ? "writeAllAt" : "writeAll");
            const std::string path = dir / "out";
            FileDescriptor file;
            ASSERT_EQ(file_io::openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, file), 0);
            int error;
            {
                // The table is replaced only around the write, so contentOf reads through the
                // default calls.
                file_io::ScopedSystemCalls replaced(scriptedCalls(c.script));
                error = positioned ? file_io::writeAllAt(file.get(), content, 0)
                                   : file_io::writeAll(file.get(), content);
            }
            EXPECT_EQ(error, 0);
            EXPECT_EQ(script.calls, c.expectedCalls);
            EXPECT_EQ(contentOf(path), content);
        }
    }
}

TEST(FileIoWrite, WriteAllAtWritesAtTheOffsetAndLeavesTheFileOffset) {
    ScratchDirectory dir;
    const std::string path = dir.writeFile("out", "0123456789");
    FileDescriptor file;
    ASSERT_EQ(file_io::openFile(path, O_RDWR, 0, file), 0);
    {
        // With chunks of 2 and every third call interrupted, the 5 bytes take "ab", "cd", EINTR
        // and then "e".
        file_io::ScopedSystemCalls replaced(scriptedCalls({2, 3}));
        EXPECT_EQ(file_io::writeAllAt(file.get(), "abcde", 3), 0);
    }
    // pwrite does not move the file offset, so it stays at 0, where the open left it.
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0);
    EXPECT_EQ(contentOf(path), "012abcde89");
}

TEST(FileIoWrite, FailuresAndWritesWithoutProgressEndTheLoop) {
    struct Case {
        const char* name;
        WriteScript script;
        int error;
    };
    const Case cases[] = {
        {"no space", {100, 0, 0, ENOSPC}, ENOSPC},
        {"input/output error", {100, 0, 0, EIO}, EIO},
        {"no progress", {100, 0, 0, 0, true}, EIO},
    };
    ScratchDirectory dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDescriptor file;
        ASSERT_EQ(file_io::openFile(dir / "out", O_WRONLY | O_CREAT | O_TRUNC, 0600, file), 0);
        file_io::ScopedSystemCalls replaced(scriptedCalls(c.script));
        EXPECT_EQ(file_io::writeAll(file.get(), std::string("data")), c.error);
        // The count carries on across both calls in the same scope, so 2 means one call each.
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(file_io::writeAllAt(file.get(), "data", 0), c.error);
        EXPECT_EQ(script.calls, 2);
    }
}

TEST(FileIoWrite, WriteSomeRetriesOnlyInterruptionsAndReportsTheCount) {
    ScratchDirectory dir;
    FileDescriptor file;
    ASSERT_EQ(file_io::openFile(dir / "out", O_WRONLY | O_CREAT, 0600, file), 0);
    std::size_t written = 99;
    {
        // Two interrupted calls, then one that takes 3 of the 10 bytes.
        file_io::ScopedSystemCalls replaced(scriptedCalls({3, 0, 2}));
        // Two calls fail with EINTR, then one write of 3 bytes, and writeSome returns without
        // writing the other 7.
        EXPECT_EQ(file_io::writeSome(file.get(), "0123456789", 10, written), 0);
        EXPECT_EQ(script.calls, 3);
    }
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(contentOf(dir / "out"), "012");
    {
        file_io::ScopedSystemCalls replaced(scriptedCalls({3, 0, 0, ENOSPC}));
        EXPECT_EQ(file_io::writeSome(file.get(), "0123456789", 10, written), ENOSPC);
        // On a failure `written` is set to 0.
        EXPECT_EQ(written, 0u);
    }
}

TEST(FileIoWrite, ScopedSystemCallsPutsTheTableBackWhileUnwinding) {
    try {
        file_io::ScopedSystemCalls replaced(scriptedCalls({1, 0}));
        // Comparing the function pointer shows that the installed table is the one in use.
        EXPECT_EQ(file_io::systemCalls().write, &scriptedWrite);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    // The destructor restored both entries while the exception unwound the scope.
    EXPECT_EQ(file_io::systemCalls().write, file_io::defaultSystemCalls().write);
    EXPECT_EQ(file_io::systemCalls().pwrite, file_io::defaultSystemCalls().pwrite);
}

TEST(FileIoWrite, SignalSafeCopyMovesAWholeFile) {
    ScratchDirectory dir;
    // The size spans several 4096-byte blocks and a partial one, so the copy needs more than one
    // transfer.
    const std::string content = bytesOf(3 * 4096 + 11);
    const std::string source = dir.writeFile("source", content);
    FileDescriptor from;
    FileDescriptor to;
    ASSERT_EQ(file_io::openFileSignalSafe(source.c_str(), O_RDONLY, 0, from), 0);
    ASSERT_EQ(file_io::openFileSignalSafe((dir / "copy").c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, to),
              0);
    EXPECT_NE(::fcntl(to.get(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(file_io::writeAllSignalSafe(to.get(), "head:", 5), 0);
    // The copy goes on from the current offset of `to`, after the 5 bytes already written, so the
    // result is "head:" followed by the source.
    EXPECT_EQ(file_io::copyAllSignalSafe(from.get(), to.get()), 0);
    EXPECT_EQ(contentOf(dir / "copy"), "head:" + content);

    FileDescriptor missing;
    EXPECT_EQ(file_io::openFileSignalSafe((dir / "absent").c_str(), O_RDONLY, 0, missing), ENOENT);
    EXPECT_EQ(missing.get(), -1);
}

// ---- directories ------------------------------------------------------------

TEST(FileIoDirectory, ListingHoldsEveryNameButDotAndDotDot) {
    ScratchDirectory dir;
    dir.writeFile("list/file", "x");
    dir.writeFile("list/.hidden", "x");
    dir.makeDirectory("list/folder");
    // A dangling link must be listed by its name even though it points nowhere.
    ASSERT_EQ(::symlink("nowhere", (dir / "list/dangling").c_str()), 0);
    // The "stale" entry must be dropped, since the listing replaces the vector.
    std::vector<std::string> names = {"stale"};
    ASSERT_EQ(file_io::listDirectory(dir / "list", names), 0);
    EXPECT_THAT(names, UnorderedElementsAre("file", ".hidden", "folder", "dangling"));

    dir.makeDirectory("empty");
    ASSERT_EQ(file_io::listDirectory(dir / "empty", names), 0);
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(file_io::listDirectory(dir / "absent", names), ENOENT);
    EXPECT_EQ(file_io::listDirectory(dir / "list/file", names), ENOTDIR);
}

TEST(FileIoDirectory, RemoveTreeRemovesLinksNotWhatTheyPointAt) {
    ScratchDirectory outside;
    const std::string keptFile = outside.writeFile("kept/file", "keep");
    ScratchDirectory dir;
    dir.writeFile("tree/a/b/c/deep", "x");
    dir.writeFile("tree/a/sibling", "x");
    dir.writeFile("tree/top", "x");
    dir.makeDirectory("tree/empty");
    // Links to a folder and to a file outside the tree: the removal must unlink the links without
    // going into or deleting what they point at.
    ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "tree/a/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink(keptFile.c_str(), (dir / "tree/to-file").c_str()), 0);

    EXPECT_EQ(file_io::removeTree(dir / "tree", false, nullptr), 0);
    EXPECT_THAT(dir.list(), ::testing::IsEmpty());
    EXPECT_THAT(outside.list(), ElementsAre("kept"));
    EXPECT_EQ(contentOf(keptFile), "keep");
}

TEST(FileIoDirectory, RemoveTreeOfASingleFileOrLink) {
    ScratchDirectory outside;
    const std::string target = outside.makeDirectory("target");
    ScratchDirectory dir;
    dir.writeFile("file", "x");
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(file_io::removeTree(dir / "file", false, nullptr), 0);
    // A link given as the root is removed itself, and the target folder stays.
    EXPECT_EQ(file_io::removeTree(dir / "link", true, nullptr), 0);
    EXPECT_THAT(dir.list(), ::testing::IsEmpty());
    EXPECT_THAT(outside.list(), ElementsAre("target"));
}

// Runs `body` in a child process as the unprivileged user `user` when the
// test runs as root (whom permissions do not stop), else right here; returns
// what `body` returns (an errno value).
int runAs(uid_t user, const std::function<int()>& body) {
    // A user who is not root is bound by permissions already, so the body runs in this process.
    if (::geteuid() != 0) {
        return body();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is set before the user, because after setuid the process may no longer change
        // its group; 255 marks a failed switch.
        if (::setgid(user) != 0 || ::setuid(user) != 0) {
            ::_exit(255);
        }
        ::_exit(body());
    }
    int status = 0;
    // Gives -1 when fork or wait fails or the child did not exit normally; otherwise the child's
    // exit status, which holds the body's errno value.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(FileIoDirectory, ForceOpensUpFoldersWithoutPermissions) {
    constexpr uid_t kNobody = 65534;
    ScratchDirectory dir;
    const std::vector<std::string> paths = {
        dir.path(),
        dir.makeDirectory("tree"),
        dir.writeFile("tree/readonly/file", "x"),
        dir / "tree/readonly",
        dir.writeFile("tree/closed/inner/file", "x"),
        dir / "tree/closed/inner",
        dir / "tree/closed",
    };
    // As root, everything is handed to the unprivileged user, so that the modes below bind the
    // child, which acts as that owner.
    if (::geteuid() == 0) {
        for (const std::string& path : paths) {
            ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
        }
    }
    // 0500 lets the owner list readonly but not delete from it; mode 0 on closed and inner blocks
    // even listing.
    ASSERT_EQ(::chmod((dir / "tree/readonly").c_str(), 0500), 0);
    ASSERT_EQ(::chmod((dir / "tree/closed/inner").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "tree/closed").c_str(), 0), 0);
    const std::string tree = dir / "tree";
    // Without the opening up (second argument false), the removal stops with EACCES and the tree
    // stays.
    EXPECT_EQ(runAs(kNobody, [&] { return file_io::removeTree(tree, false, nullptr); }), EACCES);
    EXPECT_THAT(dir.list(), ElementsAre("tree"));
    // With true, the same user removes the whole tree, because an owner may change the modes of
    // its own folders.
    EXPECT_EQ(runAs(kNobody, [&] { return file_io::removeTree(tree, true, nullptr); }), 0);
    EXPECT_THAT(dir.list(), ::testing::IsEmpty());
}

// Fails the one call of removeTree that a case names, by path.
struct TreeFault {
    std::string name;  // the entry's last component
    // Fail the fstatat of the named entry with EIO.
    bool stat = false;
    // Fail the open or openat of the named entry with EACCES.
    bool open = false;
    int unlinkFlags = -1;  // 0 for a file, AT_REMOVEDIR for a folder
};
// A global, because the replacement entries are captureless lambdas.
TreeFault treeFault;

// The root is reached by its full path, everything below by its name.
bool isFaulted(const char* path) {
    // baseName makes one match work for the root's full path and for names relative to a folder
    // descriptor.
    return file_io::baseName(path) == treeFault.name;
}

file_io::SystemCalls treeFaultCalls(const TreeFault& fault) {
    treeFault = fault;
    file_io::SystemCalls calls = file_io::defaultSystemCalls();
    calls.fstatat = [](int directory, const char* path, struct stat* status, int flags) {
        if (treeFault.stat && isFaulted(path)) {
            errno = EIO;
            return -1;
        }
        return file_io::defaultSystemCalls().fstatat(directory, path, status, flags);
    };
    calls.openat = [](int directory, const char* path, int flags, mode_t mode) {
        if (treeFault.open && isFaulted(path)) {
            errno = EACCES;
            return -1;
        }
        return file_io::defaultSystemCalls().openat(directory, path, flags, mode);
    };
    // Both open and openat are faulted, so the failure reaches whichever of them opens the named
    // entry.
    calls.open = [](const char* path, int flags, mode_t mode) {
        if (treeFault.open && isFaulted(path)) {
            errno = EACCES;
            return -1;
        }
        return file_io::defaultSystemCalls().open(path, flags, mode);
    };
    calls.unlinkat = [](int directory, const char* path, int flags) {
        // Matching the flags separates deleting a file (0) from removing a folder (AT_REMOVEDIR),
        // so a case fails only the step it names.
        if (flags == treeFault.unlinkFlags && isFaulted(path)) {
            errno = EPERM;
            return -1;
        }
        return file_io::defaultSystemCalls().unlinkat(directory, path, flags);
    };
    return calls;
}

TEST(FileIoDirectory, RemoveTreeSaysWhichStepFailedOnWhichPath) {
    using Step = file_io::TreeFailure::Step;
    struct Case {
        const char* name;
        TreeFault fault;
        int error;
        Step step;
        const char* path;  // inside the scratch directory
    };
    const Case cases[] = {
        {"stat of a file", {"file", true}, EIO, Step::Stat, "tree/sub/file"},
        {"stat of the root", {"tree", true}, EIO, Step::Stat, "tree"},
        {"listing a folder", {"sub", false, true}, EACCES, Step::List, "tree/sub"},
        {"listing the root", {"tree", false, true}, EACCES, Step::List, "tree"},
        {"deleting a file", {"file", false, false, 0}, EPERM, Step::RemoveFile, "tree/sub/file"},
        {"removing a folder",
         {"sub", false, false, AT_REMOVEDIR},
         EPERM,
         Step::RemoveDirectory,
         "tree/sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        dir.writeFile("tree/sub/file", "x");
        file_io::TreeFailure failure;
        // It is filled in beforehand with a different step, so a step that removeTree left unset
        // cannot pass.
        failure.step = c.step == Step::Stat ? Step::List : Step::Stat;  // must be overwritten
        {
            file_io::ScopedSystemCalls replaced(treeFaultCalls(c.fault));
            EXPECT_EQ(file_io::removeTree(dir / "tree", true, &failure), c.error);
        }
        EXPECT_EQ(failure.step, c.step);
        // The reported path is the full path of the failing entry, not just its name.
        EXPECT_EQ(failure.path, dir / c.path);
        // Without a place for the failure the error still comes back.
        file_io::ScopedSystemCalls replaced(treeFaultCalls(c.fault));
        EXPECT_EQ(file_io::removeTree(dir / "tree", true, nullptr), c.error);
    }
}

TEST(FileIoDirectory, RemoveTreeOfAMissingPathFailsAtItsStat) {
    ScratchDirectory dir;
    file_io::TreeFailure failure;
    failure.step = file_io::TreeFailure::Step::List;
    EXPECT_EQ(file_io::removeTree(dir / "absent", true, &failure), ENOENT);
    // A missing root fails at its stat with ENOENT, before any listing.
    EXPECT_EQ(failure.step, file_io::TreeFailure::Step::Stat);
    EXPECT_EQ(failure.path, dir / "absent");
}

// Lowers the soft limit of open descriptors while the object lives.
class ScopedDescriptorLimit {
  public:
    explicit ScopedDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Only the soft limit is lowered; the hard limit is kept, so the destructor can raise the
        // soft limit back.
        struct rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

  private:
    // The limits read at construction, restored by the destructor.
    struct rlimit saved_ {};
};

// Builds `depth` nested folders of `name` below `root`, each holding a file,
// by descriptor, since the path of the deepest exceeds what the kernel takes.
void makeDeepTree(const std::string& root, const std::string& name, int depth) {
    // Each level creates the file, makes the next folder and opens it relative to the current one.
    // At most two folder descriptors are held at a time.
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < depth; ++level) {
        const int file = ::openat(folder, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    ::close(folder);
}

TEST(FileIoDirectory, RemoveTreeReachesBelowPathMaxWithFewDescriptors) {
    // 60 levels of 200-character names: a path three times PATH_MAX, and more
    // levels than the process may open descriptors.
    ScratchDirectory dir;
    const std::string name(200, 'd');
    makeDeepTree(dir / "tree", name, 60);
    // The limit is lowered only after the tree is built. With 40 descriptors, holding one per
    // level for 60 levels would fail, so removeTree must let go of folders as it climbs back up.
    ScopedDescriptorLimit limit(40);
    EXPECT_EQ(file_io::removeTree(dir / "tree", true, nullptr), 0);
    EXPECT_THAT(dir.list(), ::testing::IsEmpty());
}

TEST(FileIoDirectory, RemoveTreeFailureDeepDownNamesTheWholePath) {
    ScratchDirectory dir;
    makeDeepTree(dir / "tree", "level", 30);
    dir.writeFile(
        "tree/level/level/level/level/level/level/level/level/level/level/level/"
        "level/level/level/level/level/level/level/level/level/level/level/level/"
        "level/level/level/level/level/level/level/target",
        "x");
    file_io::TreeFailure failure;
    // Only the unlink of "target" fails; flags 0 mark it as a file.
    file_io::ScopedSystemCalls replaced(treeFaultCalls({"target", false, false, 0}));
    EXPECT_EQ(file_io::removeTree(dir / "tree", true, &failure), EPERM);
    EXPECT_EQ(failure.step, file_io::TreeFailure::Step::RemoveFile);
    std::string expected = dir / "tree";
    for (int level = 0; level < 30; ++level) {
        expected += "/level";
    }
    // The path is rebuilt from all 30 levels, which shows that removeTree keeps the whole path
    // while it works through descriptors.
    EXPECT_EQ(failure.path, expected + "/target");
}

// Leaving a folder goes through "..", which must be the folder the walk came
// from; a ".." that leads elsewhere (the folder was moved) stops the removal
// before it deletes anything there.
TEST(FileIoDirectory, RemoveTreeStopsWhenAFolderWasMovedAway) {
    ScratchDirectory dir;
    dir.writeFile("tree/sub/file", "x");
    dir.writeFile("elsewhere/sub", "not to be touched");
    // Static so that the captureless lambda below can read it.
    static std::string elsewhere;
    elsewhere = dir / "elsewhere";
    file_io::SystemCalls calls = file_io::defaultSystemCalls();
    // Every ".." open leads to `elsewhere`, so it is as if the folder had been moved while the
    // walk was inside it.
    calls.openat = [](int directory, const char* path, int flags, mode_t mode) {
        if (std::strcmp(path, "..") == 0) {
            return file_io::defaultSystemCalls().open(elsewhere.c_str(), flags, mode);
        }
        return file_io::defaultSystemCalls().openat(directory, path, flags, mode);
    };
    file_io::TreeFailure failure;
    {
        file_io::ScopedSystemCalls replaced(calls);
        // removeTree sees that ".." is not the folder it came from and stops with ENOENT, reported
        // as a List failure on the root.
        EXPECT_EQ(file_io::removeTree(dir / "tree", true, &failure), ENOENT);
    }
    EXPECT_EQ(failure.step, file_io::TreeFailure::Step::List);
    EXPECT_EQ(failure.path, dir / "tree");
    EXPECT_EQ(dir.readFile("elsewhere/sub"), "not to be touched");
    // sub itself is left in the tree, and nothing in elsewhere was deleted.
    EXPECT_THAT(dir.list("tree"), ElementsAre("sub"));
}

// ---- path names ---------------------------------------------------------------

TEST(FileIoPath, JoinBaseAndDirectoryNames) {
    struct Join {
        const char* directory;
        const char* name;
        const char* joined;
    };
    // A trailing slash on the folder is not doubled, and an empty folder gives the name alone.
    const Join joins[] = {
        {"/srv/repo", "keys", "/srv/repo/keys"},
        {"/srv/repo/", "keys", "/srv/repo/keys"},
        {"/", "etc", "/etc"},
        {"", "keys", "keys"},
        {"relative", "a/b", "relative/a/b"},
    };
    for (const Join& j : joins) {
        EXPECT_EQ(file_io::joinPath(j.directory, j.name), j.joined)
            << j.directory << " + " << j.name;
    }

    struct Split {
        const char* path;
        const char* base;
        const char* directory;
    };
    // directoryName gives "." for a bare name or an empty path and "/" for the root. For a path
    // that ends in "/", baseName is empty and directoryName drops that slash: "dir/" splits into
    // "" and "dir".
    const Split splits[] = {
        {"/srv/repo/keys/key1", "key1", "/srv/repo/keys"},
        {"key1", "key1", "."},
        {"/etc", "etc", "/"},
        {"dir/", "", "dir"},
        {"/", "", "/"},
        {"", "", "."},
        {"a/b.c/d.e", "d.e", "a/b.c"},
    };
    for (const Split& s : splits) {
        EXPECT_EQ(file_io::baseName(s.path), s.base) << s.path;
        EXPECT_EQ(file_io::directoryName(s.path), s.directory) << s.path;
    }
}

}  // namespace
