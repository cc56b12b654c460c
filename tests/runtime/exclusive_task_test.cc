/*
 * Tests ExclusiveTask, a named mutex shared between processes through a lock file at
 * lockFilePath(name), and chooseLockDirectory, which picks that file's folder from a LockPlaces
 * description. Initialize(name, milliseconds) returns Signaled, Abandoned or Timeout, and throws
 * vosexception labelled ExclusiveTask::Initialize when the lock file cannot be used; release lets
 * go. A second holder is usually another process, so tests fork children and sync through pipes.
 * runInChild and chooseAs bring results back through an exit code or a pipe. ScopedPlaces replaces
 * the places Initialize uses while it lives, and rows that need another owner are skipped unless
 * the test runs as root.
 */
#include "runtime/exclusive_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <thread>

#include "runtime/system_error.h"
#include "support/access_control.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

std::string uniqueName(const std::string& what) {
    // The pid keeps concurrent test runs from sharing lock files.
    return "services-test-" + std::to_string(getpid()) + "-" + what;
}

// Runs `child` in a forked process and returns its exit code (-1 when it did
// not exit normally).
int runInChild(const std::function<int()>& child) {
    // _exit in the child skips the exit handlers and destructors it inherited from the test
    // process.
    pid_t pid = fork();
    if (pid == 0) {
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which callers treat as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What another process gets when it tries `name` without waiting.
std::string otherProcessTries(const std::string& name) {
    // A wait of 0 only tries. Outcomes map to codes 0 to 2, and any other code, including -1,
    // becomes "child failed".
    int code = runInChild([&] {
        ExclusiveTask task;
        switch (task.Initialize(name, 0)) {
            case ExclusiveTask::Signaled:
                return 0;
            case ExclusiveTask::Abandoned:
                return 1;
            default:
                return 2;
        }
    });
    const char* const kResults[] = {"signaled", "abandoned", "timeout"};
    return code >= 0 && code <= 2 ? kResults[code] : "child failed";
}

// Unlinks the name's lock file when the test ends, ignoring errors, so a rerun starts without a
// leftover file.
class LockFileRemover {
  public:
    explicit LockFileRemover(std::string name) : path_(ExclusiveTask::lockFilePath(name)) {}
    ~LockFileRemover() { unlink(path_.c_str()); }

  private:
    std::string path_;
};

TEST(ExclusiveTaskTest, MutexAbandonedByADeadProcessIsTakenAndReportedAsAbandoned) {
    const std::string name = uniqueName("abandoned");
    LockFileRemover cleanup(name);
    int childResult = runInChild([&]() -> int {
        ExclusiveTask task;
        int result = task.Initialize(name, ExclusiveTask::kInfinite);
        // Calling _exit here skips release and runInChild's own _exit, so the process ends while
        // holding the mutex.
        _exit(result == ExclusiveTask::Signaled ? 0 : 1);  // dies holding it
    });
    ASSERT_EQ(childResult, 0);

    ExclusiveTask task;
    // The dead holder's lock is expected to be taken and reported as Abandoned.
    EXPECT_EQ(task.Initialize(name, 1000), ExclusiveTask::Abandoned);
    EXPECT_TRUE(task.held());
    task.release();

    ExclusiveTask again;
    // Once released, the same name is reported as Signaled, so Abandoned is not reported twice.
    EXPECT_EQ(again.Initialize(name, 1000), ExclusiveTask::Signaled);
}

TEST(ExclusiveTaskTest, WaitTimesOutWhileAnotherProcessHoldsIt) {
    const std::string name = uniqueName("timeout");
    LockFileRemover cleanup(name);
    // `ready` tells the parent the child holds the mutex; `go` tells the child to release it.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        ExclusiveTask task;
        task.Initialize(name, ExclusiveTask::kInfinite);
        char byte = 'r';
        (void)!write(ready[1], &byte, 1);
        (void)!read(go[0], &byte, 1);
        task.release();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    ExclusiveTask waiting;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting.Initialize(name, 100), ExclusiveTask::Timeout);
    // A bounded wait must last at least its full time before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(waiting.held());
    // A wait of 0 fails at once while the other process holds it.
    EXPECT_EQ(waiting.Initialize(name, 0), ExclusiveTask::Timeout);

    byte = 'g';
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    // A clean release leaves nothing that looks abandoned.
    EXPECT_EQ(waiting.Initialize(name, ExclusiveTask::kInfinite), ExclusiveTask::Signaled);
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) {
        close(fd);
    }
}

// The same thread may take the name again without blocking. Another thread of the same process and
// another process both time out until the outer holder releases.
TEST(ExclusiveTaskTest, OwningThreadMayTakeItAgainAndKeepsItUntilTheOuterRelease) {
    const std::string name = uniqueName("nested");
    LockFileRemover cleanup(name);
    ExclusiveTask outer;
    ASSERT_EQ(outer.Initialize(name, ExclusiveTask::kInfinite), ExclusiveTask::Signaled);
    {
        ExclusiveTask inner;
        EXPECT_EQ(inner.Initialize(name, 0), ExclusiveTask::Signaled);
    }
    EXPECT_EQ(otherProcessTries(name), "timeout");

    // Starting at Signaled means an unchanged value would fail the check below.
    ExclusiveTask::WaitResult fromOtherThread = ExclusiveTask::Signaled;
    std::thread([&] {
        ExclusiveTask task;
        fromOtherThread = task.Initialize(name, 20);
    }).join();
    EXPECT_EQ(fromOtherThread, ExclusiveTask::Timeout);

    outer.release();
    EXPECT_EQ(otherProcessTries(name), "signaled");
}

// Names that differ only by backslash versus underscore or slash versus "%2F", and "..", must each
// become a distinct plain file starting "corvent-" in one shared folder.
TEST(ExclusiveTaskTest, NamesMapToDistinctPlainFilesInOneFolder) {
    const std::string names[] = {"Global\\{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}",
                                 "Global_{F485C63C-FF60-4c1a-A4BF-A3958C9F3D32}",
                                 "a/b",
                                 "a%2Fb",
                                 "..",
                                 "a\\b",
                                 "tarvolog_debug_mutex"};
    std::set<std::string> paths;
    for (const std::string& name : names) {
        std::string path = ExclusiveTask::lockFilePath(name);
        std::string file = path.substr(path.find_last_of('/') + 1);
        EXPECT_EQ(file.rfind("corvent-", 0), 0u) << path;
        // The folder part must equal that of the name "x".
        EXPECT_EQ(path.substr(0, path.size() - file.size()),
                  ExclusiveTask::lockFilePath("x").substr(0, path.size() - file.size()));
        paths.insert(path);
    }
    // One distinct path per name means no two names collide.
    EXPECT_EQ(paths.size(), std::size(names));
    EXPECT_EQ(
        ExclusiveTask::lockFilePath("tarvolog_debug_mutex")
            .substr(ExclusiveTask::lockFilePath("tarvolog_debug_mutex").find_last_of('/') + 1),
        "corvent-tarvolog_debug_mutex");
}

TEST(ExclusiveTaskTest, LockFileThatCannotBeOpenedIsACreateMutexError) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void(const std::string& path)> prepare;
        int err;
    };
    // Expected errors: ENAMETOOLONG for a 300-character name, ELOOP for a symbolic link, EISDIR
    // for a directory and EINVAL for a FIFO.
    const Case cases[] = {
        {"name too long", uniqueName(std::string(300, 'n')), [](const std::string&) {},
         ENAMETOOLONG},
        {"symbolic link", uniqueName("link"),
         [](const std::string& path) { ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0); },
         ELOOP},
        {"directory", uniqueName("dir"),
         [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, EISDIR},
        // Neither waits for a writer nor locks something other than a file.
        {"FIFO", uniqueName("fifo"),
         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = ExclusiveTask::lockFilePath(c.name);
        c.prepare(path);
        ExclusiveTask task;
        try {
            task.Initialize(c.name, 0);
            ADD_FAILURE() << "no error";
        } catch (const vosexception& e) {
            EXPECT_EQ(e.code(), c.err);
            // The message is the system error text, its code in parentheses, then "at create
            // mutex" and the name.
            EXPECT_EQ(e.message(), systemErrorText(c.err) + " (Error code " +
                                       std::to_string(c.err) + ") at create mutex " + c.name);
            ASSERT_EQ(e.context().size(), 1u);
            EXPECT_EQ(e.context()[0].label, "ExclusiveTask::Initialize");
        }
        EXPECT_FALSE(task.held());
        // The prepared entry is a file, link, FIFO or directory, so both unlink and rmdir are
        // tried and one of them fails harmlessly.
        unlink(path.c_str());
        rmdir(path.c_str());
    }
}

// --- Where the lock files live ---

// The outcome of chooseLockDirectory, as one comparable value.
struct Choice {
    // The error is zero on success.
    int error = 0;
    std::string text;  // the directory, or the reason when error != 0

    bool operator==(const Choice& other) const {
        return error == other.error && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& out, const Choice& choice) {
    return out << "{" << choice.error << ", \"" << choice.text << "\"}";
}

// Runs the choice in a child process with `user` as its real and effective
// user (the choice creates directories as that user, so the owner checks see
// what a run by that user would see), and brings back the outcome and the
// mode of the directory chosen.
Choice chooseAs(uid_t user, const LockPlaces& places, mode_t* chosenMode) {
    // The child writes "error\nmode\ntext". For example, "0\n448\n/tmp/x" means success with mode
    // 0700, since 448 is octal 700 in decimal.
    int ends[2];
    if (pipe(ends) != 0) {
        return {-1, "pipe"};
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        // A fixed umask makes the modes of directories the choice creates predictable.
        umask(022);
        // Setting the real, effective and saved ids means the child cannot regain the old user. If
        // the switch fails, exit 3 becomes "child failed".
        if (user != geteuid() && setresuid(user, user, user) != 0) {
            _exit(3);
        }
        std::string directory;
        std::string reason;
        int error = chooseLockDirectory(places, directory, reason);
        struct stat st {};
        // A failed stat leaves st zeroed, so the mode reads 0 when nothing was chosen.
        stat(directory.c_str(), &st);
        std::string report = std::to_string(error) + "\n" + std::to_string(st.st_mode & 07777) +
                             "\n" + (error ? reason : directory);
        (void)!write(ends[1], report.data(), report.size());
        _exit(0);
    }
    close(ends[1]);
    std::string report;
    char buffer[512];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<size_t>(got));
    }
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    size_t first = report.find('\n');
    size_t second = report.find('\n', first + 1);
    // Both newlines must be present; otherwise the child failed before writing its whole report.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || second == std::string::npos) {
        return {-1, "child failed"};
    }
    if (chosenMode != nullptr) {
        *chosenMode = static_cast<mode_t>(std::stoul(report.substr(first + 1, second - first - 1)));
    }
    return {std::stoi(report.substr(0, first)), report.substr(second + 1)};
}

// A scratch tree with directories of chosen owners and modes. Owners other
// than the test's own user need root; rows that need it are skipped without.
class LockPlacesTest : public ::testing::Test {
  protected:
    // An otherwise unused uid, standing for another user as owner; the expected reasons name it as
    // 4243.
    static constexpr uid_t kStranger = 4243;

    void SetUp() override {
        root = geteuid() == 0;
        // The user the non-root rows run as: a real other account when the
        // test can switch to one, else the test's own.
        user = root ? 4242 : geteuid();
        // The child that runs as `user` must reach into the scratch tree.
        chmod(scratch.path().c_str(), 0711);
    }

    // Makes `relative` a directory with `mode` owned by `owner`.
    std::string dir(const std::string& relative, mode_t mode, uid_t owner) {
        std::string path = scratch.makeDirectory(relative);
        chmod(path.c_str(), mode);
        // lchown changes a link rather than what it points to, and a gid of -1 keeps the group.
        if (owner != geteuid() && lchown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
            ADD_FAILURE() << "chown " << path;
        }
        return path;
    }

    test_support::ScratchDirectory scratch{"corvent-lock-places"};
    bool root = false;
    uid_t user = 0;
};

// A root run considers systemDirectory alone. It accepts that directory only when it is a real
// directory owned by root with no group or other write bit. Otherwise it fails: EACCES for an open
// or foreign directory, ENOTDIR for a link or file.
TEST_F(LockPlacesTest, RootUsesOnlyARootOwnedDirectoryClosedToOthers) {
    if (!root) {
        GTEST_SKIP() << "the root rows need root: chown and a run as user 0";
    }
    struct Case {
        const char* what;
        std::function<std::string()> prepare;  // returns the system directory
        int error;
        std::string reasonAfterPath;  // when error != 0
    };
    // The parent folder does not exist, so making the directory fails with ENOENT.
    const std::string missingParent = scratch / "no-such-folder/corvent";
    const Case cases[] = {
        {"root-owned 0755", [&] { return dir("plain", 0755, 0); }, 0, ""},
        {"root-owned 0700", [&] { return dir("private", 0700, 0); }, 0, ""},
        {"group-writable", [&] { return dir("group", 0775, 0); }, EACCES,
         " is open to other users"},
        {"world-writable", [&] { return dir("world", 0777, 0); }, EACCES,
         " is open to other users"},
        {"world-writable and sticky, as /run/lock", [&] { return dir("sticky", 01777, 0); }, EACCES,
         " is open to other users"},
        {"another user's", [&] { return dir("stranger", 0755, kStranger); }, EACCES,
         " belongs to user 4243"},
        {"a link to a good directory",
         [&] {
             std::string link = scratch / "link";
             EXPECT_EQ(symlink(dir("target", 0755, 0).c_str(), link.c_str()), 0);
             return link;
         },
         ENOTDIR, " is not a directory"},
        {"a file", [&] { return scratch.writeFile("file", ""); }, ENOTDIR, " is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockPlaces places;
        places.user = 0;
        places.systemDirectory = c.prepare();
        // A root run looks at nothing else, however good it is.
        places.runtimeDirectory = dir("runtime", 0700, 0);
        places.home = scratch.path();
        mode_t mode = 0;
        // Error texts are "Lock directory '<path>'" followed by the case's reason.
        const Choice expected = c.error
                                    ? Choice{c.error, "Lock directory '" + places.systemDirectory +
                                                          "'" + c.reasonAfterPath}
                                    : Choice{0, places.systemDirectory};
        EXPECT_EQ(chooseAs(0, places, &mode), expected);
        if (c.error == 0) {
            // No group or other write bit may be set on the accepted directory.
            EXPECT_EQ(mode & 022, 0u);
        }
    }
    LockPlaces places;
    places.systemDirectory = scratch / "made";
    mode_t mode = 0;
    ASSERT_EQ(chooseAs(0, places, &mode), (Choice{0, places.systemDirectory}));
    // A missing system directory is made 0755 under the child's umask of 022.
    EXPECT_EQ(mode, 0755u) << "the directory made when missing";

    places.systemDirectory = missingParent;
    EXPECT_EQ(chooseAs(0, places, nullptr),
              (Choice{ENOENT, "Cannot make lock directory '" + missingParent +
                                  "': " + systemErrorText(ENOENT)}));
}

// A non-root run first tries runtimeDirectory, then userRunDirectory, then home/.cache/corvent. An
// unsuitable runtime directory (not the user's, not 0700, a link, or relative) only falls through
// to the next place. An unsuitable home place is an error, though group read access (0750) is
// allowed there.
TEST_F(LockPlacesTest, OtherUsersTakeTheFirstPrivatePlaceOfTheirOwn) {
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(LockPlaces&)> prepare;
        std::string chosen;  // relative to the scratch directory, when no error
        int error;
        std::string reason;  // with "<home>" for the home folder, when error != 0
    };
    const std::string cacheFolder = "home/.cache/corvent";
    auto privateRunDir = [&](LockPlaces& p) { p.userRunDirectory = dir("run-user", 0700, user); };
    const Case cases[] = {
        {"runtime directory of the user's, mode 0700", false,
         [&](LockPlaces& p) {
             p.runtimeDirectory = dir("xdg", 0700, user);
             privateRunDir(p);
         },
         "xdg", 0, ""},
        {"runtime directory readable by others: /run/user", false,
         [&](LockPlaces& p) {
             p.runtimeDirectory = dir("xdg", 0755, user);
             privateRunDir(p);
         },
         "run-user", 0, ""},
        {"runtime directory world-writable: /run/user", false,
         [&](LockPlaces& p) {
             p.runtimeDirectory = dir("xdg", 01777, user);
             privateRunDir(p);
         },
         "run-user", 0, ""},
        {"runtime directory of another user: /run/user", true,
         [&](LockPlaces& p) {
             p.runtimeDirectory = dir("xdg", 0700, kStranger);
             privateRunDir(p);
         },
         "run-user", 0, ""},
        {"runtime directory a link: /run/user", false,
         [&](LockPlaces& p) {
             p.runtimeDirectory = scratch / "xdg-link";
             EXPECT_EQ(symlink(dir("xdg", 0700, user).c_str(), p.runtimeDirectory.c_str()), 0);
             privateRunDir(p);
         },
         "run-user", 0, ""},
        {"runtime directory relative: /run/user", false,
         [&](LockPlaces& p) {
             p.runtimeDirectory = "xdg";
             privateRunDir(p);
         },
         "run-user", 0, ""},
        {"no runtime directory, /run/user missing: made in the home folder", false,
         [&](LockPlaces& p) { p.userRunDirectory = scratch / "missing"; }, cacheFolder, 0, ""},
        {"/run/user of another user: the home folder", true,
         [&](LockPlaces& p) { p.userRunDirectory = dir("run-user", 0700, kStranger); }, cacheFolder,
         0, ""},
        {"home folder's place readable by the group", false,
         [&](LockPlaces&) { dir(cacheFolder, 0750, user); }, cacheFolder, 0, ""},
        {"home folder's place writable by others", false,
         [&](LockPlaces&) { dir(cacheFolder, 0777, user); }, "", EACCES,
         "Lock directory '<home>/.cache/corvent' is open to other users"},
        {"home folder's place of another user", true,
         [&](LockPlaces&) { dir(cacheFolder, 0700, kStranger); }, "", EACCES,
         "Lock directory '<home>/.cache/corvent' belongs to user 4243"},
        {"home folder's place a file", false,
         [&](LockPlaces&) { scratch.writeFile(cacheFolder, ""); }, "", ENOTDIR,
         "Lock directory '<home>/.cache/corvent' is not a directory"},
        {"no home folder", false, [&](LockPlaces& p) { p.home.clear(); }, "", ENOENT,
         "No home folder for a private lock directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;  // needs a directory of another owner
        }
        // Removing the trees between cases makes each case start from nothing.
        test_support::removeTree(scratch / "xdg");
        test_support::removeTree(scratch / "run-user");
        test_support::removeTree(scratch / "home");
        LockPlaces places;
        places.user = user;
        places.systemDirectory = dir("system", 0755, geteuid());  // not for this user
        places.home = dir("home", 0700, user);
        places.userRunDirectory = scratch / "missing";
        c.prepare(places);
        // With the home folder cleared, reasons still name the scratch "home" path.
        const std::string home = places.home.empty() ? scratch / "home" : places.home;
        std::string reason = c.reason;
        if (reason.find("<home>") != std::string::npos) {
            // 6 is the length of "<home>".
            reason.replace(reason.find("<home>"), 6, home);
        }
        mode_t mode = 0;
        const Choice expected = c.error ? Choice{c.error, reason} : Choice{0, scratch / c.chosen};
        EXPECT_EQ(chooseAs(user, places, &mode), expected);
        if (c.error == 0 && c.chosen == cacheFolder) {
            EXPECT_EQ(mode & 022, 0u);
        }
    }
    // Made when missing: private to the user.
    test_support::removeTree(scratch / "home");
    LockPlaces places;
    places.user = user;
    places.home = dir("home", 0700, user);
    mode_t mode = 0;
    ASSERT_EQ(chooseAs(user, places, &mode), (Choice{0, scratch / cacheFolder}));
    // The missing home place is made 0700, unlike the root run's 0755 under the same umask.
    EXPECT_EQ(mode, 0700u);
}

TEST(ExclusiveTaskPlaces, NoSafeDirectoryIsACreateMutexErrorThatNamesIt) {
    test_support::ScratchDirectory scratch("corvent-lock-places");
    const std::string open = scratch.makeDirectory("open");
    chmod(open.c_str(), 0777);
    LockPlaces places;
    // The place is made by the test's user, so as non-root it is not root's, and as root it is
    // world-writable; either way it is rejected.
    places.user = 0;
    places.systemDirectory = open;
    // The scoped places stay in force until `scoped` goes out of scope.
    ExclusiveTask::ScopedPlaces scoped(places);
    const std::string name = uniqueName("unsafe");
    ExclusiveTask task;
    try {
        task.Initialize(name, 0);
        ADD_FAILURE() << "no error";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), EACCES);
        // Owned by root the directory is open to others; owned by the test's
        // own user, it is not root's: either way it names the directory.
        EXPECT_EQ(e.message().rfind("Lock directory '" + open + "' ", 0), 0u) << e.message();
        const std::string tail = " (Error code 13) at create mutex " + name;
        EXPECT_EQ(e.message().substr(e.message().size() - tail.size()), tail) << e.message();
        ASSERT_EQ(e.context().size(), 1u);
        EXPECT_EQ(e.context()[0].label, "ExclusiveTask::Initialize");
    }
    EXPECT_FALSE(task.held());
    // The refused directory must stay empty: no lock file is made before the check.
    EXPECT_TRUE(scratch.list("open").empty()) << "no lock file in the unsafe directory";
}

TEST(ExclusiveTaskPlaces, LockFilesAreInAFolderOfTheirUserOnly) {
    const std::string path = ExclusiveTask::lockFilePath("tarvolog_debug_mutex");
    const std::string folder = path.substr(0, path.find_last_of('/'));
    struct stat st {};
    // lstat, so a link in place of the folder would fail the directory check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, geteuid()) << folder;
    EXPECT_EQ(st.st_mode & 022, 0u) << folder;
    if (geteuid() == 0) {
        // As root with the default places, the fixed system path is expected.
        EXPECT_EQ(path, "/run/corvent/corvent-tarvolog_debug_mutex");
    }
}

// Anyone may create and lock a file in /run/lock; the one a mutex used to
// live in, held by another process, must not make a taker wait.
TEST(ExclusiveTaskPlaces, AHoldOnTheOldSharedLockFileDoesNotBlock) {
    const std::string name = uniqueName("old-place");
    const std::string oldPath = "/run/lock/corvent-" + name;
    // O_EXCL keeps the test from taking over a file that already exists; the test is skipped when
    // the file cannot be made.
    int fd = open(oldPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        GTEST_SKIP() << "cannot make " << oldPath << ": " << std::strerror(errno);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // The child opens its own descriptor so its flock is separate from the parent's; the
        // parent's non-blocking attempt below then proves the file is held.
        int own = open(oldPath.c_str(), O_RDWR);
        char byte = flock(own, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        // pause keeps the holder alive, holding the lock, until SIGKILL.
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    ASSERT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the old file is held";

    LockFileRemover cleanup(name);
    ExclusiveTask task;
    // Taking the name at once shows the mutex no longer uses the file in /run/lock.
    EXPECT_EQ(task.Initialize(name, 0), ExclusiveTask::Signaled);
    task.release();

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(fd);
    close(ready[0]);
    close(ready[1]);
    unlink(oldPath.c_str());
}

// --- Who may hold a root run's mutex ---

// A root run's lock files can be opened by root alone, made that way or put
// right when found otherwise: flock needs only a read-only descriptor, so
// another user who could open one could keep every root run waiting.
TEST(ExclusiveTaskAccess, RootsLockFilesAreClosedToOtherUsers) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: a root run and another user";
    }
    test_support::ScratchDirectory scratch("corvent-mutex-access");
    // 0711 lets the nobody user reach the file, so the EACCES below comes from the file itself.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
    LockPlaces places;
    places.user = 0;
    places.systemDirectory = scratch.makeDirectory("run");
    ASSERT_EQ(chmod(places.systemDirectory.c_str(), 0755), 0);
    ExclusiveTask::ScopedPlaces scoped(places);
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> prepare;
    };
    const Case cases[] = {
        {"made by the run", [](const std::string&) {}},
        {"left mode 0644 by an older version",
         [](const std::string& path) { test_support::writeFile(path, "", 0644); }},
        {"mode 0600 with an ACL entry for nobody",
         [](const std::string& path) {
             test_support::writeFile(path, "", 0600);
             test_support::grantUser(path, test_support::nobodyUser(), 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName("access");
        const std::string path = ExclusiveTask::lockFilePath(name);
        // The path must lie in the scoped system directory, confirming ScopedPlaces took effect.
        ASSERT_EQ(path.rfind(places.systemDirectory + "/", 0), 0u) << path;
        c.prepare(path);
        {
            ExclusiveTask task;
            ASSERT_EQ(task.Initialize(name, 0), ExclusiveTask::Signaled);
        }
        // After Initialize, each case must end at mode 0600 with no access ACL, so nobody's open
        // fails with EACCES.
        EXPECT_EQ(test_support::permissionBits(path), 0600u);
        EXPECT_FALSE(test_support::hasAccessAcl(path));
        EXPECT_EQ(test_support::openErrorAs(test_support::nobodyUser(), test_support::nobodyGroup(),
                                            path),
                  EACCES);
        unlink(path.c_str());
    }
}

// A holder that got its descriptor before the file was closed still locks
// it: a bounded wait gives up after its time, and the process's later
// bounded waits for that name only try, so many debug-log lines cost one
// bound, not one each. Once the holder lets go, the mutex is taken again.
TEST(ExclusiveTaskTest, ABoundedWaitThatRanOutOnlyTriesAfterwards) {
    using Clock = std::chrono::steady_clock;
    const std::string name = uniqueName("bounded");
    LockFileRemover cleanup(name);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        ExclusiveTask task;
        task.Initialize(name, ExclusiveTask::kInfinite);
        char byte = 'r';
        (void)!write(ready[1], &byte, 1);
        (void)!read(go[0], &byte, 1);
        // The child exits without release, so the parent later finds the mutex abandoned.
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    ExclusiveTask task;
    auto start = Clock::now();
    // The first bounded wait runs its full 300 ms.
    EXPECT_EQ(task.Initialize(name, 300), ExclusiveTask::Timeout);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    start = Clock::now();
    EXPECT_EQ(task.Initialize(name, 300), ExclusiveTask::Timeout);
    // The second wait for the same name must return in well under 300 ms, showing that it only
    // tried.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150)) << "waited again";

    byte = 'g';
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    waitpid(pid, nullptr, 0);
    // The holder died holding it: taken, and said so.
    EXPECT_EQ(task.Initialize(name, 300), ExclusiveTask::Abandoned);
    EXPECT_TRUE(task.held());
    for (int fd : {ready[0], ready[1], go[0], go[1]}) {
        close(fd);
    }
}

}  // namespace
