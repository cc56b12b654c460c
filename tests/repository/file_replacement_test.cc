#include "repository/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "key/filesystem_error.h"
#include "repository/child_process.h"
#include "repository/registry_document.h"
#include "repository/repository_files.h"
#include "support/files.h"
#include "support/scratch_directory.h"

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
    EXPECT_EQ(readRepositoryFile(path), std::string("with\0a NUL", 10));
    try {
        readRepositoryFile(dir_ / "missing");
        FAIL() << "a missing file was read";
    } catch (const FilesystemError& error) {
        EXPECT_EQ(error.message, "Cannot open file");
        EXPECT_EQ(error.path, dir_ / "missing");
        EXPECT_EQ(error.errorNumber, ENOENT);
    }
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
