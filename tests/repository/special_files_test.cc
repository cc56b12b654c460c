// Where the repository expects a regular file ("info", "registry.xml", a
// stored key, an instance file) and finds something else: a FIFO, a socket,
// a directory, a link to an endless device. Each is refused at once with the
// file's own error and the system's reason, or passed over where a key file
// that is no file has always been passed over, and the repository stays as
// it was. Every case runs in a child process with a deadline, so code that
// blocks on a FIFO fails here instead of hanging the test run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "key/filesystem_error.h"
#include "key/key_size.h"
#include "key/unknown_key.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

const int kDeadlineSeconds = 10;

// The text `body` returns, or "error: " and the text of what it threw; run
// in a child that is killed at the deadline ("timed out").
std::string outcomeWithin(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == -1) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(ends[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("error: ") + e.what();
        }
        const bool written =
            ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd wanted = {ends[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) == 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    if (timedOut) {
        ::kill(child, SIGKILL);
    }
    ::waitpid(child, nullptr, 0);
    return timedOut ? "timed out" : text;
}

// Kind, link target and content of every entry below `root`; only regular
// files are read, so a FIFO in the tree is described, never opened.
std::map<std::string, std::string> describeTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        for (const std::string& name : listDirectory(root + "/" + relative)) {
            const std::string entry = relative.empty() ? name : relative + "/" + name;
            const std::string path = root + "/" + entry;
            struct stat status;
            if (::lstat(path.c_str(), &status) != 0) {
                tree[entry] = "vanished";
            } else if (S_ISDIR(status.st_mode)) {
                tree[entry] = "directory";
                walk(entry);
            } else if (S_ISREG(status.st_mode)) {
                tree[entry] = "file " + readFile(path);
            } else if (S_ISLNK(status.st_mode)) {
                char target[4096];
                const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
                tree[entry] = "link " + std::string(target, size > 0 ? size : 0);
            } else {
                tree[entry] = "special " + std::to_string(status.st_mode & S_IFMT);
            }
        }
    };
    walk("");
    return tree;
}

enum class Kind { Fifo, Socket, Directory, LinkToZero, Oversized, Exact };

// Puts a thing of `kind` at `path`, in place of whatever is there.
void plant(const std::string& path, Kind kind) {
    test_support::removeTree(path);
    switch (kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::Socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path);
            path.copy(address.sun_path, path.size());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            break;
        }
        case Kind::Directory:
            test_support::makeDirectories(path + "/inside");
            break;
        case Kind::LinkToZero:
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
            break;
        case Kind::Oversized:
            writeFile(path, std::string(kMaxKeyDocumentSize + 1, 'x'));
            break;
        case Kind::Exact:
            writeFile(path, std::string(kMaxKeyDocumentSize, 'x'));
            break;
    }
}

const char kMultipleId[] = "MUL.0001.0001";

// A repository opened once, with a key issued for several instances (and so
// an instance file), and the tree that opening left.
struct Prepared {
    Prepared() {
        Repository repository(dir.path(), true);
        repository.install(multipleKey("MUL.0001", "0001", "addon"), true, "inst-1");
        keyFile = dir / ("keys/" + dir.storedKeys().at(0));
    }
    RepositoryDirectory dir;
    std::string keyFile;
};

// What opening the repository gives: its keys (an unknown key marked), or
// the error.
std::string openedKeys(const std::string& directory) {
    Repository repository(directory, true);
    std::string text = "opened:";
    for (const std::shared_ptr<Key>& key : repository.keys()) {
        text += " " + key->keyId();
        if (std::dynamic_pointer_cast<UnknownKey>(key)) {
            text += " (unknown)";
        }
    }
    return text;
}

TEST(SpecialFiles, AreRefusedAtOnceAndLeaveTheRepositoryAsItWas) {
    struct Case {
        const char* place;  // in the repository; "%k" is the stored key file
        Kind kind;
        std::string expected;  // "%p" is the place's path
    };
    const std::string openFailure = "error: Cannot open file: %p: ";
    const std::string invalid = openFailure + std::strerror(EINVAL);
    const std::string isDirectory = openFailure + std::strerror(EISDIR);
    const std::string instance = std::string("instances/") + kMultipleId;
    const std::vector<Case> cases = {
        {"info", Kind::Fifo, invalid},
        {"info", Kind::Socket, openFailure + std::strerror(ENXIO)},
        {"info", Kind::Directory, isDirectory},
        {"info", Kind::LinkToZero, invalid},
        {"registry.xml", Kind::Fifo, invalid},
        {"registry.xml", Kind::Directory, isDirectory},
        {"registry.xml", Kind::LinkToZero, invalid},
        {instance.c_str(), Kind::Fifo, invalid},
        {instance.c_str(), Kind::Directory, isDirectory},
        {instance.c_str(), Kind::LinkToZero, invalid},
        // Anything in "keys" but a regular file is no key: the entry of the
        // key whose file it replaced stays, as an unknown key.
        {"%k", Kind::Fifo, std::string("opened: ") + kMultipleId + " (unknown)"},
        {"%k", Kind::Directory, std::string("opened: ") + kMultipleId + " (unknown)"},
        {"%k", Kind::LinkToZero, std::string("opened: ") + kMultipleId + " (unknown)"},
        // A file in "keys" larger than any key document fails the load, as
        // one that cannot be read does; up to the bound it is read (and here
        // skipped for its format).
        {"%k", Kind::Oversized, "error: " + keyTooLargeText() + ": %p: " + std::strerror(EFBIG)},
        {"%k", Kind::Exact, "opened: MUL.0001.0001 (unknown)"},
    };
    for (const Case& c : cases) {
        Prepared prepared;
        const std::string path =
            std::string(c.place) == "%k" ? prepared.keyFile : prepared.dir / c.place;
        plant(path, c.kind);
        const auto before = describeTree(prepared.dir.path());

        std::string expected = c.expected;
        if (expected.find("%p") != std::string::npos) {
            expected.replace(expected.find("%p"), 2, path);
        }
        EXPECT_EQ(outcomeWithin([&] { return openedKeys(prepared.dir.path()); }), expected) << path;
        EXPECT_EQ(describeTree(prepared.dir.path()), before) << path;
    }
}

// An install meets the same files when they turn up after the repository
// was opened (another command may plant one while this one runs): it fails
// before anything moves.
TEST(SpecialFiles, InstallRefusesThemBeforeAnythingChanges) {
    struct Case {
        std::string place;
        Kind kind;
        int error;
    };
    const std::vector<Case> cases = {
        {"registry.xml", Kind::Fifo, EINVAL},
        {"registry.xml", Kind::Directory, EISDIR},
        {std::string("instances/") + kMultipleId, Kind::Fifo, EINVAL},
        {std::string("instances/") + kMultipleId, Kind::Directory, EISDIR},
    };
    for (const Case& c : cases) {
        Prepared prepared;
        Repository repository(prepared.dir.path(), true);
        const std::string path = prepared.dir / c.place;
        plant(path, c.kind);
        const auto before = describeTree(prepared.dir.path());

        const std::string outcome = outcomeWithin([&] {
            repository.install(multipleKey("MUL.0002", "0001", "addon"), true, "inst-2");
            return std::string("installed");
        });
        EXPECT_EQ(outcome, "error: Cannot open file: " + path + ": " + std::strerror(c.error))
            << c.place;
        EXPECT_EQ(describeTree(prepared.dir.path()), before) << c.place;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
