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

// Entries in the archive. Key data is bounded, and so is the work before the
// one-file rule refuses an archive, so the unpacking that a signal is to
// catch half-way is short whatever the archive holds: the archive repeats its
// one file as often as the entry bound allows (each repeat overwrites the
// last), within the data bound, and the test stops the program to look.
const int kRepeats = 1000;
const size_t kFileSize = 500;

// A zip holding one file kRepeats times over.
void writeRepeatedFileZip(const std::string& path) {
    struct archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK)
        << archive_error_string(zip);
    const std::string content(kFileSize, 'k');
    for (int i = 0; i < kRepeats; ++i) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, "key.xml");
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << archive_error_string(zip);
        archive_entry_free(entry);
        ASSERT_EQ(archive_write_data(zip, content.data(), content.size()),
                  static_cast<la_ssize_t>(content.size()));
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

    // Stops the program and waits until it has; false when it has ended
    // instead (it stays to be waited for).
    bool stop() {
        if (ended_ || ::kill(pid_, SIGSTOP) != 0) {
            return false;
        }
        siginfo_t info{};
        while (::waitid(P_PID, pid_, &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        return info.si_code == CLD_STOPPED;
    }
    void resume() { ::kill(pid_, SIGCONT); }

  private:
    pid_t pid_;
    int status_ = 0;
    bool ended_ = false;
};

TEST(Termination, SignalDuringArchiveIntakeRemovesTheFolderAndEndsByThatSignal) {
    test_support::ScratchDirectory scratch("corvent-e2e-archive");
    const std::string archive = scratch / "key.zip";
    writeRepeatedFileZip(archive);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Installation site;
        const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(discard, 0);
        Running program(site.start({"--fetch-file", "--source-file=" + archive}, discard));
        ::close(discard);

        // Looked at while stopped, so that the signal surely arrives while
        // the file is there, half-way through the unpacking.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string unpacking;
        while (program.stop()) {
            unpacking = partlyUnpackedFile(site.tmpDir());
            if (!unpacking.empty() || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            program.resume();
            ::usleep(200);
        }
        if (!unpacking.empty()) {
            ASSERT_EQ(::kill(program.pid(), sig), 0);
        }
        program.resume();
        ASSERT_FALSE(unpacking.empty())
            << (program.ended()
                    ? "the program " + describe(program.status()) + " before the test saw it unpack"
                    : std::string("nothing was unpacked within 30 s"));
        const int status = program.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << describe(status);
        EXPECT_THAT(listDirectory(site.tmpDir()), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace e2e
