#include "repository/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "key/filesystem_error.h"
#include "repository/child_process.h"
#include "repository/read_bounds.h"
#include "repository/registry_document.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "support/files.h"
#include "support/scratch_directory.h"
#include "support/system_call_faults.h"

namespace kelmar {
namespace key {
namespace {

using test_support::listDirectory;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;
using testing::runInChild;

const std::string kOldRegistry = "<value><struct>\r\n</struct></value>";

class FileReplacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.makeDirectory("keys");
        dir_.makeDirectory("backup");
        writeFile(registry(), kOldRegistry);
    }
    std::string registry() const { return repository_files::registryPath(dir_.path()); }
    ScratchDirectory dir_;
};

TEST_F(FileReplacementTest, ReplacesTheRegistryAndLeavesNoTemporaryFile) {
    replaceRegistry(dir_.path(), "new text");
    EXPECT_EQ(readFile(registry()), "new text");
    EXPECT_EQ(listDirectory(dir_.path()),
              (std::vector<std::string>{"backup", "keys", "registry.xml"}));
    // Also where there was no registry before.
    test_support::removeTree(registry());
    replaceRegistry(dir_.path(), "first text");
    EXPECT_EQ(readFile(registry()), "first text");
}

// Writing fails half-way (the file-size limit stands in for a full disk):
// the old registry stays, the draft is gone, and the report carries the
// system's reason.
TEST_F(FileReplacementTest, FailedWriteKeepsTheOldRegistry) {
    const std::string big(1 << 20, 'x');
    const int result = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            replaceRegistry(dir_.path(), big);
        } catch (const FilesystemError& error) {
            const bool expected = error.message == "Cannot write" && error.errorNumber == EFBIG &&
                                  error.path.find("/registry") != std::string::npos &&
                                  error.path != registry();
            return expected ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(registry()), kOldRegistry);
    EXPECT_EQ(listDirectory(dir_.path()),
              (std::vector<std::string>{"backup", "keys", "registry.xml"}));
}

TEST_F(FileReplacementTest, FailedRenameKeepsTheTargetAndRemovesTheDraft) {
    test_support::removeTree(registry());
    dir_.makeDirectory("registry.xml/occupied");
    try {
        replaceRegistry(dir_.path(), "new text");
        FAIL() << "renamed over a non-empty directory";
    } catch (const FilesystemError& error) {
        EXPECT_EQ(error.message, "Cannot replace file");
        EXPECT_EQ(error.path, registry());
        EXPECT_NE(error.errorNumber, 0);
        EXPECT_EQ(std::string(error.what()),
                  "Cannot replace file: " + registry() + ": " + std::strerror(error.errorNumber));
    }
    EXPECT_EQ(listDirectory(dir_.path()),
              (std::vector<std::string>{"backup", "keys", "registry.xml"}));
}

TEST_F(FileReplacementTest, MissingRepositoryDirectory) {
    const std::string missing = dir_ / "missing";
    try {
        replaceRegistry(missing, "text");
        FAIL();
    } catch (const FilesystemError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "mkstemp failed: " + missing + "/registryXXXXXXXX: " + std::strerror(ENOENT));
    }
}

// Readers that do not take the lock (other tools) must always find a
// complete registry: old or new, never missing, never partial.
TEST_F(FileReplacementTest, ReadersNeverSeeAMissingOrPartialRegistry) {
    const std::string a = "<value><string>" + std::string(20000, 'a') + "</string></value>";
    const std::string b = "<value><string>" + std::string(30000, 'b') + "</string></value>";
    writeFile(registry(), a);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = readFile(registry());
            if (text != a && text != b) {
                ++bad;
            }
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) {
        replaceRegistry(dir_.path(), i % 2 ? a : b);
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
}

TEST_F(FileReplacementTest, ReadRepositoryFile) {
    const std::string path = dir_ / "info";
    writeFile(path, std::string("with\0a NUL", 10));
    EXPECT_EQ(readRepositoryFile(path, 100), std::string("with\0a NUL", 10));
    try {
        readRepositoryFile(dir_ / "missing", 100);
        FAIL() << "a missing file was read";
    } catch (const FilesystemError& error) {
        EXPECT_EQ(error.message, "Cannot open file");
        EXPECT_EQ(error.path, dir_ / "missing");
        EXPECT_EQ(error.errorNumber, ENOENT);
    }
}

// Up to the bound a file is read whole; past it, refused with the bound's
// text, also when it only grows past the bound while it is read (its size
// said less) and when it is a sparse file of gigabytes, which is refused
// by its size before a byte is read.
TEST_F(FileReplacementTest, ReadsNoFurtherThanTheBound) {
    const std::string path = dir_ / "file";
    const std::size_t bound = 100000;  // more than one read's buffer
    struct Case {
        const char* label;
        std::function<void()> make;
        bool refused;
    } cases[] = {
        {"at the bound", [&] { writeFile(path, std::string(bound, 'a')); }, false},
        {"empty", [&] { writeFile(path, ""); }, false},
        {"one byte past it", [&] { writeFile(path, std::string(bound + 1, 'a')); }, true},
        {"sparse, 8 GiB",
         [&] {
             writeFile(path, "x");
             ASSERT_EQ(::truncate(path.c_str(), off_t(8) << 30), 0) << std::strerror(errno);
         },
         true},
    };
    for (const Case& c : cases) {
        c.make();
        std::string bytes = "stale";
        const int error = readBoundedFile(path, bound, bytes);
        EXPECT_EQ(error, c.refused ? EFBIG : 0) << c.label;
        if (c.refused) {
            EXPECT_EQ(bytes, "") << c.label;
            try {
                readRepositoryFile(path, bound);
                ADD_FAILURE() << c.label << ": read";
            } catch (const FilesystemError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "File larger than 100000 bytes (97 KiB) is refused: " + path + ": " +
                              std::strerror(EFBIG))
                    << c.label;
            }
        } else {
            EXPECT_EQ(bytes, readFile(path)) << c.label;
        }
    }
    // A file whose size says nothing (it grows while it is read) is stopped
    // by the read itself.
    writeFile(path, std::string(2 * bound, 'b'));
    std::string bytes;
    {
        struct FakeSize {
            static int fstat(int fd, struct stat* status) {
                const int result = RunTime::file_io::defaultSystemCalls().fstat(fd, status);
                status->st_size = 0;
                return result;
            }
        };
        RunTime::file_io::SystemCalls calls = RunTime::file_io::systemCalls();
        calls.fstat = &FakeSize::fstat;
        const RunTime::file_io::ScopedSystemCalls sizeless(calls);
        EXPECT_EQ(readBoundedFile(path, bound, bytes), EFBIG);
    }
    EXPECT_EQ(bytes, "");
}

// Of a file only its first bytes matter: a file of any size gives them,
// a shorter one all it has; a file that is no regular file is refused as
// readRepositoryFile refuses it.
TEST_F(FileReplacementTest, ReadRepositoryFileStart) {
    const std::string path = dir_ / "info";
    writeFile(path, "qv-key-repository-1.0\nand more");
    ASSERT_EQ(::truncate(path.c_str(), off_t(8) << 30), 0) << std::strerror(errno);
    EXPECT_EQ(readRepositoryFileStart(path, 22), "qv-key-repository-1.0\n");
    writeFile(path, "qv");
    EXPECT_EQ(readRepositoryFileStart(path, 22), "qv");
    try {
        readRepositoryFileStart(dir_ / "keys", 22);
        ADD_FAILURE() << "a folder read";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "Cannot open file");
        EXPECT_EQ(e.errorNumber, EISDIR);
    }
}

// A registry text that no command would read back is never written: the
// old registry stays, and no temporary file is made.
TEST_F(FileReplacementTest, RefusesARegistryPastTheBound) {
    const std::string text(kMaxRegistrySize + 1, ' ');
    try {
        replaceRegistry(dir_.path(), text);
        ADD_FAILURE() << "written";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, fileTooLargeText(kMaxRegistrySize));
        EXPECT_EQ(e.path, registry());
        EXPECT_EQ(e.errorNumber, EFBIG);
    }
    EXPECT_EQ(readFile(registry()), kOldRegistry);
    EXPECT_EQ(listDirectory(dir_.path()),
              (std::vector<std::string>{"backup", "keys", "registry.xml"}));
}

// Through a name drawn before: that name and no other, and never over a
// file that is there.
TEST_F(FileReplacementTest, ReplacesThroughTheGivenDraft) {
    test_support::SystemCallFaults recorder;
    replaceRegistryThrough(dir_.path(), "registryAbCd1234", "new text");
    EXPECT_EQ(readFile(registry()), "new text");
    ASSERT_FALSE(recorder.calls().empty());
    EXPECT_EQ(recorder.calls().front().path, dir_ / "registryAbCd1234");
    EXPECT_EQ(listDirectory(dir_.path()),
              (std::vector<std::string>{"backup", "keys", "registry.xml"}));

    writeFile(dir_ / "registryAbCd1234", "someone's");
    try {
        replaceRegistryThrough(dir_.path(), "registryAbCd1234", "newer text");
        ADD_FAILURE() << "written over a file that was there";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "mkstemp failed");
        EXPECT_EQ(e.errorNumber, EEXIST);
    }
    EXPECT_EQ(readFile(dir_ / "registryAbCd1234"), "someone's");
    EXPECT_EQ(readFile(registry()), "new text");
}

TEST_F(FileReplacementTest, SyncDirectory) {
    EXPECT_NO_THROW(syncDirectory(dir_.path()));
    try {
        syncDirectory(dir_ / "missing");
        FAIL();
    } catch (const FilesystemError& error) {
        EXPECT_EQ(error.message, "Cannot sync directory");
        EXPECT_EQ(error.errorNumber, ENOENT);
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
