// Key sources an attacker would send: decompression bombs, endless devices
// and pipes, oversized armour and program files, folders deeper than a path
// can name, and archives unpacked onto a full disk. Each run ends within
// seconds with its exit code and its one message, stays below 64 MiB of
// memory, and leaves no "{UUID}" folder in the temporary directory.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/installation.h"
#include "key/key_size.h"

namespace e2e {
namespace {

// The program's bound on a key document, and the text that refuses one.
const size_t kKeyBound = kelmar::key::kMaxKeyDocumentSize;
const std::string kTooLarge = kelmar::key::keyTooLargeText();
const char kMoreThanOne[] = "The archive file contains more than one file and will be ignored.";

const long kMemoryBoundKiB = 64 * 1024 * kMemoryScale;
const double kSecondsBound = 10 * kTimeScale;

const la_int64_t kGiB = la_int64_t{1} << 30;

std::string messageOf(const std::string& report) {
    return report.substr(0, report.find("\n   at "));
}

// A key document of exactly `size` bytes.
std::string document(size_t size) {
    return "<key>" + std::string(size - 11, 'k') + "</key>";
}

// --- building bombs --------------------------------------------------------------

struct Writer {
    struct archive* archive = archive_write_new();
    ~Writer() { archive_write_free(archive); }
};

// One entry header; `size` < 0 leaves the size unset.
void header(struct archive* a, const std::string& name, unsigned type, la_int64_t size,
            const std::vector<std::pair<la_int64_t, la_int64_t>>& sparse = {}) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (size >= 0) {
        archive_entry_set_size(entry, size);
    }
    for (const auto& block : sparse) {
        archive_entry_sparse_add_entry(entry, block.first, block.second);
    }
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    archive_entry_free(entry);
}

// Writes `size` bytes of `byte`, a MiB at a time.
void data(struct archive* a, la_int64_t size, char byte = '\0') {
    const std::string chunk(1 << 20, byte);
    for (la_int64_t left = size; left > 0;) {
        const size_t now = static_cast<size_t>(std::min<la_int64_t>(left, chunk.size()));
        ASSERT_EQ(archive_write_data(a, chunk.data(), now), static_cast<la_ssize_t>(now));
        left -= now;
    }
}

// A gzipped pax archive: a key, then a hole of a GiB (a few hundred bytes).
void writeSparseTgz(const std::string& path) {
    Writer w;
    archive_write_set_format_pax_restricted(w.archive);
    archive_write_add_filter_gzip(w.archive);
    ASSERT_EQ(archive_write_open_filename(w.archive, path.c_str()), ARCHIVE_OK);
    const std::string key = issuedKey("TRV.1.0001", "tarvo-win");
    const la_int64_t keySize = static_cast<la_int64_t>(key.size());
    header(w.archive, "key.xml", AE_IFREG, keySize + kGiB, {{0, keySize}});
    ASSERT_EQ(archive_write_data(w.archive, key.data(), key.size()),
              static_cast<la_ssize_t>(key.size()));
    ASSERT_EQ(archive_write_close(w.archive), ARCHIVE_OK);
}

// A zip whose one entry expands to a GiB of zeros (fastest deflate: a few MiB).
void writeZipBomb(const std::string& path) {
    Writer w;
    archive_write_set_format_zip(w.archive);
    archive_write_set_format_option(w.archive, "zip", "compression-level", "1");
    ASSERT_EQ(archive_write_open_filename(w.archive, path.c_str()), ARCHIVE_OK);
    header(w.archive, "key.xml", AE_IFREG, kGiB);
    data(w.archive, kGiB);
    ASSERT_EQ(archive_write_close(w.archive), ARCHIVE_OK);
}

// `bytes` compressed with gzip at `level`.
void writeGzip(const std::string& path, const std::function<void(struct archive*)>& content,
               const char* level) {
    Writer w;
    archive_write_set_format_raw(w.archive);
    archive_write_add_filter_gzip(w.archive);
    archive_write_set_filter_option(w.archive, "gzip", "compression-level", level);
    ASSERT_EQ(archive_write_open_filename(w.archive, path.c_str()), ARCHIVE_OK);
    header(w.archive, "data", AE_IFREG, -1);
    content(w.archive);
    ASSERT_EQ(archive_write_close(w.archive), ARCHIVE_OK);
}

// A gzipped tar holding one folder `depth` levels deep (20-character names:
// a path far past PATH_MAX) and a file at its bottom.
void writeDeepTgz(const std::string& path, int depth) {
    Writer w;
    archive_write_set_format_pax_restricted(w.archive);
    archive_write_add_filter_gzip(w.archive);
    ASSERT_EQ(archive_write_open_filename(w.archive, path.c_str()), ARCHIVE_OK);
    std::string folder;
    for (int level = 0; level < depth; ++level) {
        folder += std::string(20, 'd') + "/";
    }
    header(w.archive, folder, AE_IFDIR, 0);
    header(w.archive, folder + "key.xml", AE_IFREG, 5);
    ASSERT_EQ(archive_write_data(w.archive, "<key>", 5), 5);
    ASSERT_EQ(archive_write_close(w.archive), ARCHIVE_OK);
}

// An archive of `format` with one file of `size` bytes of key text.
void writeOneFile(const std::string& path, const std::string& format, size_t size) {
    Writer w;
    if (format == "zip") {
        archive_write_set_format_zip(w.archive);
    } else if (format == "tgz") {
        archive_write_set_format_pax_restricted(w.archive);
        archive_write_add_filter_gzip(w.archive);
    } else {
        archive_write_set_format_raw(w.archive);
        archive_write_add_filter_gzip(w.archive);
    }
    ASSERT_EQ(archive_write_open_filename(w.archive, path.c_str()), ARCHIVE_OK);
    header(w.archive, "key.xml", AE_IFREG, static_cast<la_int64_t>(size));
    data(w.archive, static_cast<la_int64_t>(size), 'k');
    ASSERT_EQ(archive_write_close(w.archive), ARCHIVE_OK);
}

// A program file of 200 MiB (a hole on disk) carrying `key` at its end.
void writeLargeProgram(const std::string& path, const std::string& key) {
    writeFile(path, elfImage());
    ASSERT_EQ(::truncate(path.c_str(), off_t{200} << 20), 0);
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::string trailer = withAppendedKey("", key);
    ASSERT_EQ(::write(file, trailer.data(), trailer.size()), static_cast<ssize_t>(trailer.size()));
    ::close(file);
}

// The bombs, built once for all cases; they take seconds to make.
class Bombs {
  public:
    Bombs() {
        writeSparseTgz(dir_ / "sparse.tgz");
        writeZipBomb(dir_ / "bomb.zip");
        writeGzip(
            dir_ / "bomb.xml.gz", [](struct archive* a) { data(a, kGiB); }, "1");
        // The gzip bomb once more through gzip: a few KiB for a GiB.
        const std::string inner = readFile(dir_ / "bomb.xml.gz");
        writeGzip(
            dir_ / "nested.gz",
            [&](struct archive* a) {
                ASSERT_EQ(archive_write_data(a, inner.data(), inner.size()),
                          static_cast<la_ssize_t>(inner.size()));
            },
            "9");
        writeDeepTgz(dir_ / "deep.tgz", 300);
        for (const char* format : {"zip", "tgz", "gz"}) {
            writeOneFile(fullDiskArchive(format), format, 200000);
        }
        writeFile(dir_ / "armoured-over.txt", armouredMail(document(kKeyBound + 1)));
        writeFile(dir_ / "program-over", withAppendedKey(elfImage(), document(kKeyBound + 1)));
        writeLargeProgram(dir_ / "large-program", issuedKey("TRV.1.0002", "tarvo-win"));
    }

    std::string path(const std::string& name) const { return dir_ / name; }
    std::string fullDiskArchive(const std::string& format) const {
        return dir_ / ("key." + (format == "gz" ? std::string("xml.gz") : format));
    }

  private:
    test_support::ScratchDirectory dir_{"corvent-e2e-bombs"};
};

// --- the surroundings of a run ------------------------------------------------------

// A tmpfs of `size` mounted on `path` (root only); unmounted however the test
// ends.
class ScopedTmpfs {
  public:
    ScopedTmpfs(std::string path, const std::string& size) : path_(std::move(path)) {
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + size + ",mode=0700").c_str()) == 0;
    }
    ~ScopedTmpfs() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

// A soft resource limit, lowered for the runs started while the object
// lives (children inherit it).
class ScopedLimit {
  public:
    ScopedLimit(int resource, rlim_t soft) : resource_(resource) {
        ::getrlimit(resource_, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(resource_, &lowered);
    }
    ~ScopedLimit() { ::setrlimit(resource_, &saved_); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

  private:
    int resource_;
    struct rlimit saved_ {};
};

// The program's standard input is a pipe into which a thread writes `data`,
// `times` times over, until the program has gone (SIGPIPE ignored meanwhile).
class PipedStdin {
  public:
    PipedStdin(std::string data, size_t times) : data_(std::move(data)) {
        previousHandler_ = ::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        savedStdin_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
        const int writer = ends[1];
        feeder_ = std::thread([this, writer, times] {
            for (size_t i = 0; i < times; ++i) {
                size_t done = 0;
                while (done < data_.size()) {
                    const ssize_t count = ::write(writer, data_.data() + done, data_.size() - done);
                    if (count <= 0) {
                        ::close(writer);
                        return;
                    }
                    done += static_cast<size_t>(count);
                }
            }
            ::close(writer);
        });
    }
    ~PipedStdin() {
        ::dup2(savedStdin_, STDIN_FILENO);
        ::close(savedStdin_);
        feeder_.join();
        ::signal(SIGPIPE, previousHandler_);
    }
    PipedStdin(const PipedStdin&) = delete;
    PipedStdin& operator=(const PipedStdin&) = delete;

  private:
    std::string data_;
    int savedStdin_ = -1;
    std::thread feeder_;
    void (*previousHandler_)(int);
};

// --- the table ---------------------------------------------------------------------

struct Expected {
    int exitCode;
    std::string output;  // the whole output on success, else the message
};

struct HostileCase {
    const char* name;
    // Sets the run up; returns its arguments and what must stay in place
    // while it runs (a mount, a limit, a pipe).
    std::function<std::vector<std::string>(const Bombs&, const Installation&,
                                           std::shared_ptr<void>& guard)>
        prepare;
    std::function<Expected(const Bombs&)> expected;
    bool needsRoot = false;
};

std::vector<std::string> fetchFile(const std::string& source) {
    return {"--fetch-file", "--source-file=" + source};
}

Expected refused(const Bombs&) {
    return {1, kTooLarge};
}

std::string fullDiskReport(const std::string& archive) {
    return "Write failed: No space left on device (Error code 1) at Unable to unpact archive " +
           archive;
}

// A case whose temporary directory is a full 64 KiB tmpfs.
HostileCase fullDisk(const char* name, const std::string& format) {
    return {name,
            [format](const Bombs& bombs, const Installation& site, std::shared_ptr<void>& guard) {
                guard = std::make_shared<ScopedTmpfs>(site.tmpDir(), "64k");
                if (!std::static_pointer_cast<ScopedTmpfs>(guard)->mounted()) {
                    guard.reset();
                    return std::vector<std::string>();
                }
                return fetchFile(bombs.fullDiskArchive(format));
            },
            [format](const Bombs& bombs) {
                return Expected{1, fullDiskReport(bombs.fullDiskArchive(format))};
            },
            true};
}

std::string hexOf(const std::string& bytes) {
    std::string hex;
    char pair[4];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x,", byte);
        hex += pair;
    }
    hex.pop_back();
    return hex;
}

const HostileCase kHostileCases[] = {
    {"sparse tgz entry with a GiB hole",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>&) {
         return fetchFile(b.path("sparse.tgz"));
     },
     refused},
    {"zip whose entry expands to a GiB",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>&) {
         return fetchFile(b.path("bomb.zip"));
     },
     refused},
    {"gzip bomb",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>&) {
         return fetchFile(b.path("bomb.xml.gz"));
     },
     refused},
    {"gzip bomb inside gzip",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>&) {
         return fetchFile(b.path("nested.gz"));
     },
     refused},
    {"endless device",
     [](const Bombs&, const Installation&, std::shared_ptr<void>&) {
         return fetchFile("/dev/zero");
     },
     refused},
    {"endless pipe",
     [](const Bombs&, const Installation&, std::shared_ptr<void>& guard) {
         guard = std::make_shared<PipedStdin>(std::string(1 << 16, 'k'), size_t{1} << 24);
         return fetchFile("/dev/stdin");
     },
     refused},
    {"pipe with a key",
     [](const Bombs&, const Installation&, std::shared_ptr<void>& guard) {
         guard =
             std::make_shared<PipedStdin>(armouredMail(issuedKey("TRV.1.0003", "tarvo-win")), 1);
         return fetchFile("/dev/stdin");
     },
     [](const Bombs&) {
         return Expected{0, issuedKey("TRV.1.0003", "tarvo-win")};
     }},
    {"armoured text over the bound",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>&) {
         return fetchFile(b.path("armoured-over.txt"));
     },
     refused},
    {"program file with a key over the bound",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>&) {
         return fetchFile(b.path("program-over"));
     },
     refused},
    {"large program file with a small key",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>&) {
         return fetchFile(b.path("large-program"));
     },
     [](const Bombs&) {
         return Expected{0, issuedKey("TRV.1.0002", "tarvo-win")};
     }},
    {"registry value over the bound",
     [](const Bombs&, const Installation& site, std::shared_ptr<void>&) {
         site.writeStore(site.defaultStore() +
                         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\Big]\n\"Key\"=hex:" +
                         hexOf(document(kKeyBound + 1)) + "\n");
         return fetchFile("REG:SOFTWARE\\Tarvo\\Keys\\Big");
     },
     refused},
    {"folder deeper than PATH_MAX and than the descriptor limit",
     [](const Bombs& b, const Installation&, std::shared_ptr<void>& guard) {
         guard = std::make_shared<ScopedLimit>(RLIMIT_NOFILE, 256);
         return fetchFile(b.path("deep.tgz"));
     },
     [](const Bombs&) {
         return Expected{1, kMoreThanOne};
     }},
    fullDisk("zip onto a full disk", "zip"),
    fullDisk("tgz onto a full disk", "tgz"),
    fullDisk("gz onto a full disk", "gz"),
};

class HostileIntake : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bombs_ = new Bombs; }
    static void TearDownTestSuite() {
        delete bombs_;
        bombs_ = nullptr;
    }
    static Bombs* bombs_;
};
Bombs* HostileIntake::bombs_ = nullptr;

std::vector<std::string> temporaryFolders(const std::string& tmpDir) {
    std::vector<std::string> folders;
    for (const std::string& name : listDirectory(tmpDir)) {
        if (name.front() == '{') {
            folders.push_back(name);
        }
    }
    return folders;
}

TEST_F(HostileIntake, EachSourceEndsQuicklyWithItsMessageInBoundedMemoryAndLeavesNothing) {
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        Installation site;
        std::shared_ptr<void> guard;
        const std::vector<std::string> arguments = c.prepare(*bombs_, site, guard);
        if (arguments.empty()) {
            ASSERT_TRUE(c.needsRoot);
            std::printf("[ SKIPPED  ] %s: mounting a tmpfs needs root\n", c.name);
            continue;
        }
        const Outcome outcome = site.run(arguments);
        const std::vector<std::string> left = temporaryFolders(site.tmpDir());
        guard.reset();
        const Expected expected = c.expected(*bombs_);
        std::printf("[ MEASURED ] %s: exit %d, %.2f s, %ld KiB peak\n", c.name, outcome.exitCode,
                    outcome.seconds, outcome.peakMemoryKiB);
        EXPECT_EQ(outcome.exitCode, expected.exitCode) << outcome.out;
        if (expected.exitCode == 0) {
            EXPECT_EQ(outcome.out, expected.output);
        } else {
            // Only the report: nothing of the key data went out before it.
            EXPECT_EQ(messageOf(outcome.out), expected.output) << outcome.out;
        }
        EXPECT_LT(outcome.peakMemoryKiB, kMemoryBoundKiB);
        EXPECT_LT(outcome.seconds, kSecondsBound);
        EXPECT_THAT(left, ::testing::IsEmpty());
    }
}

// A large program file is a valid source: its key installs and is fetched
// back, without the program's bytes passing through memory.
TEST_F(HostileIntake, LargeProgramFileWithASmallKeyInstalls) {
    Installation site;
    const Outcome installed =
        site.run({"--install", "--source-file=" + bombs_->path("large-program")});
    EXPECT_EQ(installed.exitCode, 0) << installed.out;
    EXPECT_LT(installed.peakMemoryKiB, kMemoryBoundKiB);
    const Outcome fetched = site.run({"--fetch"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.out;
    EXPECT_EQ(fetched.out, issuedKey("TRV.1.0002", "tarvo-win"));
    EXPECT_EQ(site.run({"--get-key-number"}).out, "TRV.1.0002");
}

}  // namespace
}  // namespace e2e
