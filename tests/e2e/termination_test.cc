// A request to end (SIGTERM, SIGINT, SIGHUP) that arrives while an archive
// is being unpacked: the program removes its temporary folder and ends by
// that very signal.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "e2e/installation.h"

namespace e2e {
namespace {

// Unpacked size of the archive's one file. Zeros shrink about a thousandfold,
// so the archive stays small (a few MiB), while the program needs tenths of a
// second to test it and far longer to unpack it: the test catches it half-way
// without any timing of its own.
const la_int64_t kUnpackedSize = 512ll << 20;

// A zip holding "key.xml" of kUnpackedSize zero bytes.
void writeZeroZip(const std::string& path) {
    struct archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    // The fastest deflate still reaches the full ratio on zeros.
    archive_write_set_format_option(zip, "zip", "compression-level", "1");
    ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK)
        << archive_error_string(zip);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "key.xml");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, kUnpackedSize);
    ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << archive_error_string(zip);
    archive_entry_free(entry);
    const std::string zeros(1 << 20, '\0');
    for (la_int64_t written = 0; written < kUnpackedSize; written += zeros.size()) {
        ASSERT_EQ(archive_write_data(zip, zeros.data(), zeros.size()),
                  static_cast<la_ssize_t>(zeros.size()));
    }
    ASSERT_EQ(archive_write_close(zip), ARCHIVE_OK) << archive_error_string(zip);
    archive_write_free(zip);
}

// A file in one of the program's "{UUID}" folders that extraction has begun
// to write; empty while there is none.
std::string partlyUnpackedFile(const std::string& tmpDir) {
    for (const std::string& folder : listDirectory(tmpDir)) {
        if (folder.front() != '{') {
            continue;
        }
        for (const std::string& name : listDirectory(tmpDir + "/" + folder)) {
            const std::string path = tmpDir + "/" + folder + "/" + name;
            struct stat status;
            if (::lstat(path.c_str(), &status) == 0 && status.st_size > 0) {
                return path;
            }
        }
    }
    return "";
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("died of signal ") + strsignal(WTERMSIG(status));
    }
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

// The running program; killed outright should the test give up on it.
class Running {
  public:
    explicit Running(pid_t pid) : pid_(pid) {}
    ~Running() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it has ended, without waiting; status() tells how.
    bool ended() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
        }
        return ended_;
    }
    int wait() {
        while (!ended_ && ::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        return status_;
    }
    int status() const { return status_; }

  private:
    pid_t pid_;
    int status_ = 0;
    bool ended_ = false;
};

TEST(Termination, SignalDuringArchiveIntakeRemovesTheFolderAndEndsByThatSignal) {
    test_support::ScratchDirectory scratch("corvent-e2e-archive");
    const std::string archive = scratch / "key.zip";
    writeZeroZip(archive);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Installation site;
        const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(discard, 0);
        Running program(site.start({"--fetch-file", "--source-file=" + archive}, discard));
        ::close(discard);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string unpacking;
        while ((unpacking = partlyUnpackedFile(site.tmpDir())).empty() && !program.ended() &&
               std::chrono::steady_clock::now() < deadline) {
            ::usleep(1000);
        }
        ASSERT_FALSE(unpacking.empty())
            << (program.ended()
                    ? "the program " + describe(program.status()) + " before the test saw it unpack"
                    : std::string("nothing was unpacked within 30 s"));

        ASSERT_EQ(::kill(program.pid(), sig), 0);
        const int status = program.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << describe(status);
        EXPECT_THAT(listDirectory(site.tmpDir()), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace e2e
