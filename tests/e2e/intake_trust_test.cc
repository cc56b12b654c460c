// Key sources through which another local user, or the source itself, could
// steer a root run: a temporary directory others may change, archives of
// many entries, named pipes, and "--cleanup" of files that are not the key's
// source or that an administrator protected. Each run ends within its time
// bound with the sound outcome, and leaves nothing in the temporary
// directory.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installation.h"
#include "e2e/zip_archive.h"
#include "runtime/file_descriptor.h"
#include "support/named_pipe.h"

namespace e2e {
namespace {

const char kMoreThanOne[] = "The archive file contains more than one file and will be ignored.";

std::string messageOf(const std::string& report) {
    return report.substr(0, report.find("\n   at "));
}

class IntakeTrust : public ::testing::Test {
  protected:
    std::vector<std::string> storedKeys() const {
        return listDirectory(site.repository() + "/keys");
    }

    Installation site;
    const std::string key = issuedKey("TRV.00001234.0001", "tarvo-win");
};

// --- the temporary directory ------------------------------------------------------

// Without the sticky bit, anyone who may write the temporary directory may
// swap the new "{UUID}" folder for a link between its creation and its use:
// such a directory is refused before anything is made in it.
TEST_F(IntakeTrust, TemporaryDirectoryOthersMayChangeIsRefused) {
    const std::string archive = site.base() + "/key.zip";
    writeFile(archive, zipHolding("key.xml", key));
    const struct {
        mode_t mode;
        bool installs;
    } cases[] = {{0777, false}, {0770, false}, {01777, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(::chmod(site.tmpDir().c_str(), c.mode), 0);
        const Outcome outcome = site.run({"--install", "--source-file=" + archive});
        if (c.installs) {
            EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
            EXPECT_THAT(storedKeys(), ::testing::SizeIs(1));
        } else {
            EXPECT_EQ(outcome.exitCode, 1);
            EXPECT_EQ(messageOf(outcome.out), "Temporary directory '" + site.tmpDir() +
                                                  "' is writable by other users and not sticky");
            EXPECT_THAT(storedKeys(), ::testing::IsEmpty());
        }
        EXPECT_THAT(listDirectory(site.tmpDir()), ::testing::IsEmpty());
    }
}

// --- archives of many entries ---------------------------------------------------------

// A zip archive of `count` entries made by `entry` (name, folder or not),
// then the key, written to `path` as it goes.
void writeManyEntryZip(const std::string& path, size_t count,
                       const std::function<std::string(size_t)>& name, bool folders,
                       const std::string& key) {
    struct archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    archive_write_set_format_option(zip, "zip", "compression", "store");
    ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    for (size_t i = 0; i <= count; ++i) {
        archive_entry_clear(entry);
        const bool last = i == count;
        archive_entry_set_pathname(entry, last ? "key.xml" : name(i).c_str());
        archive_entry_set_filetype(entry, folders && !last ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, last ? static_cast<la_int64_t>(key.size()) : 0);
        ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << archive_error_string(zip);
        if (last) {
            ASSERT_EQ(archive_write_data(zip, key.data(), key.size()),
                      static_cast<la_ssize_t>(key.size()));
        }
    }
    archive_entry_free(entry);
    ASSERT_EQ(archive_write_close(zip), ARCHIVE_OK);
    archive_write_free(zip);
}

// 200,000 empty entries and one key: refused at the entry that breaks the
// one-file rule, or at the entry bound, within a second, having written at
// most one file. The archive of short names stays below 16 MiB, up to which
// the program looks through a zip for its listing; the others are larger.
TEST_F(IntakeTrust, ArchiveOfManyEntriesFailsWithinASecond) {
    const std::string archive = site.base() + "/many.zip";
    const struct {
        const char* name;
        size_t entries;
        std::function<std::string(size_t)> entryName;
        bool folders;
        std::string message;
    } cases[] = {
        {"empty files", 200000, [](size_t i) { return "empty" + std::to_string(i); }, false,
         kMoreThanOne},
        {"empty files, short names", 100000, [](size_t i) { return std::to_string(i); }, false,
         kMoreThanOne},
        {"empty folders", 200000, [](size_t i) { return "dir" + std::to_string(i) + "/"; }, true,
         kMoreThanOne},
        {"the folder itself, again and again", 200000, [](size_t) { return std::string("./"); },
         true,
         "The archive holds more than 1000 entries (Error code 1) at Archive " + archive +
             " is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeManyEntryZip(archive, c.entries, c.entryName, c.folders, key);
        const Outcome outcome = site.run({"--install", "--source-file=" + archive});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(messageOf(outcome.out), c.message);
        EXPECT_LT(outcome.seconds, 1.0 * kTimeScale);
        EXPECT_THAT(listDirectory(site.tmpDir()), ::testing::IsEmpty());
        EXPECT_THAT(storedKeys(), ::testing::IsEmpty());
    }
}

// --- named pipes ------------------------------------------------------------------------

// A FIFO is read once; whether it holds a program file or an archive, and of
// which type, is answered from those bytes. "--cleanup" leaves the FIFO: it
// is not a file that carried the key.
TEST_F(IntakeTrust, NamedPipeSourceIsReadOnce) {
    const std::chrono::seconds patience(static_cast<long>(5 * kTimeScale));
    const struct {
        const char* name;
        std::string fileName;
        std::string data;
    } cases[] = {
        {"zip found by content", "key.fifo", zipHolding("key.xml", key)},
        {"zip by its name", "key.zip", zipHolding("key.xml", key)},
        {"armoured mail", "key.eml", armouredMail(key)},
        {"program file", "setup", withAppendedKey(elfImage(), key)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = site.base() + "/" + c.fileName;
        Outcome outcome;
        {
            test_support::NamedPipe pipe(fifo, c.data, patience);
            outcome = site.run({"--install", "--source-file=" + fifo, "--cleanup"});
        }
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
        EXPECT_LT(outcome.seconds, 2.0 * kTimeScale);
        EXPECT_THAT(storedKeys(), ::testing::SizeIs(1));
        struct stat status;
        EXPECT_EQ(::lstat(fifo.c_str(), &status), 0) << "the pipe was removed";
        EXPECT_THAT(listDirectory(site.tmpDir()), ::testing::IsEmpty());
        ::unlink(fifo.c_str());
    }
}

// --- --cleanup --------------------------------------------------------------------------

// Changes the working directory of the test (and of the programs it starts)
// while the object lives.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::string& folder) {
        previous_.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~ScopedWorkingDirectory() { EXPECT_EQ(::fchdir(previous_.get()), 0); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    RunTime::FileDescriptor previous_;
};

std::string hexList(const std::string& bytes) {
    std::string hex;
    char pair[4];
    for (const unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x,", byte);
        hex += pair;
    }
    hex.pop_back();
    return hex;
}

// A "REG:" source is a registry value: "--cleanup" removes no file for it,
// not even one whose name is the source text in the working directory.
TEST_F(IntakeTrust, CleanupOfARegistrySourceRemovesNoFile) {
    const std::string source = "REG:SOFTWARE\\Tarvo\\Keys\\Mailed";
    site.writeStore(site.defaultStore() +
                    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\Mailed]\n" +
                    "\"Key\"=hex:" + hexList(key) + "\n");
    const std::string folder = site.base() + "/work";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "/" + source, "an operator's file");
    Outcome outcome;
    {
        ScopedWorkingDirectory inFolder(folder);
        outcome = site.run({"--install", "--source-file=" + source, "--cleanup"});
    }
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_THAT(storedKeys(), ::testing::SizeIs(1));
    EXPECT_EQ(readFile(folder + "/" + source), "an operator's file");
}

// Sets or clears `flag` (FS_IMMUTABLE_FL, FS_APPEND_FL) on `path`; returns
// the errno, 0 on success.
int changeFlag(const std::string& path, int flag, bool set) {
    RunTime::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (file.get() < 0 || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        return errno;
    }
    flags = set ? flags | flag : flags & ~flag;
    return ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
}

bool hasFlag(const std::string& path, int flag) {
    RunTime::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    return file.get() >= 0 && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & flag) != 0;
}

// An administrator's protection stays: a source that is immutable or
// append-only is not removed, its attribute is still set, the key is
// installed and the command succeeds, saying on standard error and in the
// debug log that the source stays.
TEST_F(IntakeTrust, CleanupKeepsAProtectedSourceAndItsProtection) {
    const struct {
        const char* name;
        int flag;
    } cases[] = {{"immutable", FS_IMMUTABLE_FL}, {"append-only", FS_APPEND_FL}};
    site.writeStore(site.defaultStore(true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = site.base() + "/protected.xml";
        writeFile(source, key);
        const int error = changeFlag(source, c.flag, true);
        if (error == ENOTTY || error == EOPNOTSUPP || error == EPERM || error == EINVAL) {
            ::unlink(source.c_str());
            GTEST_SKIP() << "the file system or the user cannot set file attributes here";
        }
        ASSERT_EQ(error, 0);
        const Outcome outcome =
            site.runCapturingErrors({"--install", "--source-file=" + source, "--cleanup"});
        const bool flagKept = hasFlag(source, c.flag);
        ASSERT_EQ(changeFlag(source, c.flag, false), 0);

        EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
        EXPECT_THAT(storedKeys(), ::testing::SizeIs(1));
        EXPECT_TRUE(exists(source));
        EXPECT_TRUE(flagKept);
        EXPECT_THAT(outcome.err, ::testing::HasSubstr("--cleanup: " + source +
                                                      " not removed: Operation not permitted"));
        EXPECT_THAT(debugLog(site), ::testing::HasSubstr("Key source " + source + " not removed"));
        ASSERT_EQ(::unlink(source.c_str()), 0);
    }
}

}  // namespace
}  // namespace e2e
