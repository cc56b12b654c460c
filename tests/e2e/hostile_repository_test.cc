// The program against a repository someone has tampered with: FIFOs,
// directories and links where it expects files of its own, key IDs that the
// registry could not carry, a full file system, and a registry with
// thousands of entries whose documents are gone. Every command ends within
// a few seconds with its exit code and message, and leaves the repository as
// it was. Each run has a deadline, so a command that blocks fails the test
// instead of hanging it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"

namespace e2e {
namespace {

// Far more than any of these commands needs; the FIFO cases used to block
// for good.
const double kDeadlineSeconds = 10;
// For the timed installs into large registries, which a loaded machine
// slows down; only the ratio of their times is judged.
const double kTimingDeadlineSeconds = 60;
const double kSecondsBound = 5 * kTimeScale;
const long kPeakMemoryBoundKiB = 64 * 1024 * kMemoryScale;

// Runs the program as Installation::run does, but kills it at the deadline.
Outcome runWithin(const Installation& site, const std::vector<std::string>& arguments,
                  double deadlineSeconds = kDeadlineSeconds) {
    RunOptions options;
    options.deadlineSeconds = deadlineSeconds;
    return runProgram(site, arguments, options);
}

std::string messageOf(const std::string& report) {
    return report.substr(0, report.find("\n   at "));
}

// Kind, link target and content of every entry below `root` (the lock
// file's content aside, which means nothing); only regular files are read,
// so a FIFO is described, never opened.
std::map<std::string, std::string> describeTree(const std::string& root,
                                                const std::string& relative = "") {
    std::map<std::string, std::string> tree;
    for (const std::string& name : listDirectory(root + "/" + relative)) {
        const std::string entry = relative.empty() ? name : relative + "/" + name;
        const std::string path = root + "/" + entry;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            tree[entry] = "vanished";
        } else if (S_ISDIR(status.st_mode)) {
            tree[entry] = "directory";
            const auto below = describeTree(root, entry);
            tree.insert(below.begin(), below.end());
        } else if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
            tree[entry] = "link " + std::string(target, size > 0 ? size : 0);
        } else if (S_ISREG(status.st_mode)) {
            tree[entry] = "file, " + std::to_string(status.st_nlink) +
                          " link(s): " + (entry == "lock/repository" ? "" : readFile(path));
        } else {
            tree[entry] = "special " + std::to_string(status.st_mode & S_IFMT);
        }
    }
    return tree;
}

void plantFifo(const std::string& path) {
    test_support::removeTree(path);
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    }
}

void plantDirectory(const std::string& path) {
    test_support::removeTree(path);
    test_support::makeDirectories(path + "/inside");
}

// A key of a product issued for several instances, whose key number comes
// as given (XML character references included) into the document.
std::string multipleKey(const std::string& number) {
    return test_support::multipleKey(number, "0001", "tarvo-addon");
}

const char kWinKeyId[] = "TRV.00001234.0001";

// An installation holding two installed keys, one of them with an instance
// file, and a file outside the repository that a planted link may lead to.
class Site {
  public:
    Site() {
        install(issuedKey(kWinKeyId, "tarvo-win"));
        install(multipleKey("MUL1"));
        // The front end records no instance for a key; one an earlier tool
        // left is read with the key.
        writeFile(instanceFile(), "instance-1");
        writeFile(victim(), "precious");
        const Outcome number = run({"--get-key-number"});
        if (number.exitCode != 0 || number.out != kWinKeyId) {
            throw std::runtime_error("prepared site answers " + number.out);
        }
    }

    Outcome run(const std::vector<std::string>& arguments) const {
        return runWithin(installation_, arguments);
    }
    std::string source(const std::string& name, const std::string& bytes) const {
        const std::string path = installation_.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    void install(const std::string& key) const {
        const Outcome installed = run({"--install", "--source-file=" + source("k", key)});
        if (installed.exitCode != 0) {
            throw std::runtime_error("install failed: " + installed.out);
        }
    }
    const std::string& repository() const { return installation_.repository(); }
    std::string operator/(const std::string& relative) const {
        return repository() + "/" + relative;
    }
    std::string instanceFile() const { return *this / "instances/MUL1.0001"; }
    std::string victim() const { return installation_.base() + "/victim"; }
    // The stored file of the key of `product`.
    std::string keyFileOf(const std::string& product) const {
        for (const std::string& name : listDirectory(*this / "keys")) {
            if (readFile(*this / ("keys/" + name)).find(product) != std::string::npos) {
                return *this / ("keys/" + name);
            }
        }
        throw std::runtime_error("no stored key of " + product);
    }

  private:
    Installation installation_;
};

struct HostileCase {
    const char* name;
    // Plants the hostile thing and returns its path.
    std::function<std::string(const Site&)> plant;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // the message of a failure; "%p" stands for the planted path
};

void expectRefusedUnchanged(const std::vector<HostileCase>& cases) {
    for (const HostileCase& c : cases) {
        Site site;
        const std::string path = c.plant(site);
        const auto before = describeTree(site.repository());
        const Outcome outcome = site.run(c.arguments);
        std::string out = c.out;
        if (out.find("%p") != std::string::npos) {
            out.replace(out.find("%p"), 2, path);
        }
        EXPECT_FALSE(outcome.timedOut) << c.name;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name << ": " << outcome.out;
        EXPECT_EQ(messageOf(outcome.out), out) << c.name;
        EXPECT_LT(outcome.seconds, kSecondsBound) << c.name;
        EXPECT_LT(outcome.peakMemoryKiB, kPeakMemoryBoundKiB) << c.name;
        EXPECT_EQ(describeTree(site.repository()), before) << c.name;
        EXPECT_EQ(readFile(site.victim()), "precious") << c.name;
    }
}

std::string withReason(const std::string& start, int error) {
    return start + ": %p: " + std::strerror(error);
}

TEST(HostileRepository, SpecialFilesAreRefusedAtOnceAndChangeNothing) {
    using S = const Site&;
    const std::vector<std::string> number = {"--get-key-number"};
    test_support::ScratchDirectory sources("corvent-e2e-source");
    const std::vector<std::string> install = {
        "--install",
        "--source-file=" + sources.writeFile("new.key", issuedKey("TRV.00005678.0001", "tarvo-x"))};
    const auto fifo = [](const char* relative) {
        return [relative](S site) {
            plantFifo(site / relative);
            return site / relative;
        };
    };
    const auto folder = [](const char* relative) {
        return [relative](S site) {
            plantDirectory(site / relative);
            return site / relative;
        };
    };
    const auto link = [](int (*make)(const char*, const char*)) {
        return [make](S site) {
            const std::string path = site / "lock/repository";
            test_support::removeTree(path);
            if (make(site.victim().c_str(), path.c_str()) != 0) {
                throw std::runtime_error("cannot link " + path);
            }
            return path;
        };
    };
    const std::vector<std::string> removeMissing = {"--remove-additional", "--key-file=NONE.0001"};
    const std::string kNotFound = "Cannot find a key with ID \"NONE.0001\"";
    const std::string openFailure = "Cannot open file";
    const std::vector<HostileCase> cases = {
        {"FIFO at info", fifo("info"), number, 1, withReason(openFailure, EINVAL)},
        {"directory at info", folder("info"), number, 1, withReason(openFailure, EISDIR)},
        {"FIFO at registry.xml", fifo("registry.xml"), number, 1, withReason(openFailure, EINVAL)},
        {"directory at registry.xml", folder("registry.xml"), number, 1,
         withReason(openFailure, EISDIR)},
        {"FIFO at an instance file", fifo("instances/MUL1.0001"), number, 1,
         withReason(openFailure, EINVAL)},
        {"directory at an instance file", folder("instances/MUL1.0001"), number, 1,
         withReason(openFailure, EISDIR)},
        // What is not a regular file in "keys" holds no key: the repository
        // loads without reading it, its registry entry standing for the key
        // (a removal of a key that is not there shows the load went through).
        {"FIFO at a stored key",
         [](S site) {
             const std::string path = site.keyFileOf("tarvo-win");
             plantFifo(path);
             return path;
         },
         removeMissing, 1, kNotFound},
        {"directory at a stored key",
         [](S site) {
             const std::string path = site.keyFileOf("tarvo-win");
             plantDirectory(path);
             return path;
         },
         removeMissing, 1, kNotFound},
        {"FIFO at an instance file, install", fifo("instances/MUL1.0001"), install, 1,
         withReason(openFailure, EINVAL)},
        {"hard link at lock/repository", link(::link), number, 1,
         withReason("Cannot create", EMLINK)},
        {"symbolic link at lock/repository", link(::symlink), number, 1,
         withReason("Cannot create", ELOOP)},
        {"FIFO at lock/repository", fifo("lock/repository"), number, 1,
         withReason("Cannot create", EINVAL)},
    };
    expectRefusedUnchanged(cases);
}

// The registry's XML gives a carriage return back as a line feed and cannot
// carry most other control characters: such a key would install, then part
// from its registry entry at the next load.
TEST(HostileRepository, KeyIdsWithControlCharactersAreRefused) {
    struct Case {
        const char* reference;  // in the document
        const char* shown;      // the character in the message, written visibly
    };
    const std::vector<Case> cases = {
        {"&#13;", "\\x0D"}, {"&#10;", "\\x0A"}, {"&#9;", "\\x09"}, {"&#127;", "\\x7F"}};
    for (const Case& c : cases) {
        Site site;
        const std::string key = multipleKey(std::string("MUL") + c.reference + "2");
        const std::string path = site.source("bad.key", key);
        const auto before = describeTree(site.repository());
        const Outcome outcome = site.run({"--install", "--source-file=" + path});
        EXPECT_EQ(outcome.exitCode, 1) << c.reference << ": " << outcome.out;
        EXPECT_EQ(messageOf(outcome.out),
                  "Invalid key ID \"MUL" + std::string(c.shown) + "2.0001\"")
            << c.reference;
        EXPECT_LT(outcome.seconds, kSecondsBound) << c.reference;
        EXPECT_EQ(describeTree(site.repository()), before) << c.reference;
    }
}

// A tmpfs mounted over a folder while the object lives; unmounted however
// the test ends, before the installation's scratch directory goes.
class TmpfsMount {
  public:
    TmpfsMount(const std::string& directory, const std::string& size) : directory_(directory) {
        const std::string options = "size=" + size;
        if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = errno;
        }
    }
    ~TmpfsMount() {
        if (error_ == 0) {
            ::umount2(directory_.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // 0 when mounted.
    int error() const { return error_; }

  private:
    std::string directory_;
    int error_ = 0;
};

// Copies the tree below `from` to `to` (directories, and regular files with
// their permissions).
void copyTree(const std::string& from, const std::string& to) {
    for (const std::string& name : listDirectory(from)) {
        const std::string source = from + "/" + name;
        struct stat status;
        if (::lstat(source.c_str(), &status) != 0) {
            throw std::runtime_error("cannot stat " + source);
        }
        if (S_ISDIR(status.st_mode)) {
            test_support::makeDirectories(to + "/" + name);
            copyTree(source, to + "/" + name);
        } else {
            writeFile(to + "/" + name, readFile(source), status.st_mode & 07777);
        }
    }
}

// Fills the file system of `path` up to its last byte.
void fillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    const std::string chunk(4096, 'f');
    std::size_t size = chunk.size();
    for (;;) {
        const ssize_t written = ::write(fd, chunk.data(), size);
        if (written > 0) {
            continue;
        }
        if (written < 0 && errno == ENOSPC && size > 1) {
            size = 1;  // the last bytes of the last page
            continue;
        }
        break;
    }
    ::close(fd);
}

TEST(HostileRepository, AFullFileSystemIsReportedWithItsReason) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    Installation installation;
    const std::string repository = installation.repository();
    test_support::ScratchDirectory saved("corvent-e2e-saved");
    copyTree(repository, saved.path());
    TmpfsMount mount(repository, "1m");
    if (mount.error() != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(mount.error());
    }
    copyTree(saved.path(), repository);
    const std::string key = installation.base() + "/win.key";
    writeFile(key, issuedKey(kWinKeyId, "tarvo-win"));
    ASSERT_EQ(runWithin(installation, {"--install", "--source-file=" + key}).exitCode, 0);
    fillUp(repository + "/filler");
    const auto before = describeTree(repository);

    const std::string other = installation.base() + "/other.key";
    writeFile(other, issuedKey("TRV.00005678.0001", "tarvo-x"));
    const Outcome outcome = runWithin(installation, {"--install", "--source-file=" + other});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
    // The change's record is the first file an install writes.
    const std::string message = messageOf(outcome.out);
    EXPECT_TRUE(std::regex_match(message,
                                 std::regex("Cannot write: " + repository +
                                            "/lock/intent[A-Za-z0-9]{8}: No space left on device")))
        << message;
    EXPECT_LT(outcome.seconds, kSecondsBound);
    EXPECT_LT(outcome.peakMemoryKiB, kPeakMemoryBoundKiB);
    EXPECT_EQ(describeTree(repository), before);
    // Reading needs no space.
    const Outcome number = runWithin(installation, {"--get-key-number"});
    EXPECT_EQ(number.exitCode, 0);
    EXPECT_EQ(number.out, kWinKeyId);
}

// A registry of `entries` active entries whose documents are gone (every
// tenth one's file is there but holds no key), as a long-lived panel
// collects them.
std::string registryOfUnknownKeys(std::size_t entries, const std::string& repository) {
    const auto member = [](const std::string& name, const std::string& value) {
        return "<member><name>" + name + "</name><value><string>" + value +
               "</string></value></member>";
    };
    std::string active;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::string number = std::to_string(100000 + i);
        const std::string file = "keyGone" + number;
        if (i % 10 == 0) {
            writeFile(repository + "/keys/" + file, "not a key");
        }
        active += "<member><name>UNK." + number + ".0001</name><value><struct>" +
                  member("update_time", "never") + member("filename", file) +
                  member("key_product_name", "product-" + number) + "</struct></value></member>";
    }
    return "<value><struct><member><name>history</name><value><array><data></data></array>"
           "</value></member><member><name>active</name><value><struct>" +
           active + "</struct></value></member></struct></value>";
}

// The fastest of a few installs of one key into such a registry, in seconds.
double installSeconds(std::size_t entries) {
    Installation installation;
    const std::string repository = installation.repository();
    writeFile(repository + "/registry.xml", registryOfUnknownKeys(entries, repository));
    const std::string key = installation.base() + "/win.key";
    writeFile(key, issuedKey(kWinKeyId, "tarvo-win"));
    double fastest = kTimingDeadlineSeconds;
    for (int run = 0; run < 3; ++run) {
        const Outcome outcome =
            runWithin(installation, {"--install", "--source-file=" + key}, kTimingDeadlineSeconds);
        EXPECT_EQ(outcome.exitCode, 0) << entries << " entries: " << outcome.out;
        fastest = std::min(fastest, outcome.seconds);
    }
    const std::string registry = readFile(repository + "/registry.xml");
    std::size_t kept = 0;
    for (std::size_t at = registry.find("<name>UNK."); at != std::string::npos;
         at = registry.find("<name>UNK.", at + 1)) {
        ++kept;
    }
    EXPECT_EQ(kept, entries) << "every unknown key stays";
    return fastest;
}

// Each entry whose document is gone is met with the keys before it; that
// must not make a load quadratic in the entries.
TEST(HostileRepository, InstallingIsLinearInEntriesOfUnknownKeys) {
    const double thousand = installSeconds(1000);
    const double tenThousand = installSeconds(10000);
    std::cout << "[linear load] install into 1,000 unknown entries " << thousand
              << " s, into 10,000 " << tenThousand << " s\n";
    // Ten times the entries, ten times the work; the bound leaves room for a
    // loaded machine.
    EXPECT_LT(tenThousand, 20 * thousand);
}

}  // namespace
}  // namespace e2e
