// No other local user can hold a root run up through a file it locks: the
// debug log's named mutex and the repository lock are root's alone (mode
// 0600, no ACL), whatever an older version or an administrator left, and a
// holder that opened the mutex file before that costs a root install one
// bounded wait, not the rest of its life.
//
// The root runs happen in a mount namespace of their own whose
// /run/corvent is a folder of the test, so that holding the debug log's
// mutex here never delays another test's runs. The other user is `nobody`,
// through setpriv; the tests skip without root or without namespaces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"
#include "support/access_control.h"
#include "support/config_store.h"

namespace e2e {
namespace {

const char kSystemLockFolder[] = "/run/corvent";
const char kMutexFile[] = "corvent-tarvolog_debug_mutex";
// ExclusiveTask::kBoundedWaitMs, as the program's documentation states it.
const double kBoundSeconds = 2.0;

// The exit code of `child`, 128 + the signal when one ended it.
int waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An installation whose root runs see `mutexFolder()` as /run/corvent, with
// the path from / to its lock files open for others to walk, so that only
// the files' own mode and ACL keep `nobody` out.
class Site {
  public:
    Site() {
        mutexFolder_ = site.base() + "/run-corvent";
        test_support::makeDirectories(mutexFolder_);
        for (const std::string& folder :
             {site.base(), site.productRoot(), site.productRoot() + "/admin", site.repository(),
              site.repository() + "/lock", mutexFolder_}) {
            ::chmod(folder.c_str(), folder == site.base() ? 0711 : 0755);
        }
        // Debug on: every command writes debug-log lines, each under the mutex.
        site.writeStore(site.defaultStore(true));
    }

    const std::string& mutexFolder() const { return mutexFolder_; }
    std::string mutexFile() const { return mutexFolder_ + "/" + kMutexFile; }
    std::string lockFile() const { return site.repository() + "/lock/repository"; }
    std::string key(const std::string& number) const {
        const std::string path = site.base() + "/" + number + ".key";
        writeFile(path, issuedKey(number, "tarvo-win"));
        return path;
    }

    // Runs the program as root with `arguments`; -1 when no namespace could
    // be made, -3 when it still ran after 30 seconds. `seconds` gets the
    // wall time.
    int runAsRoot(const std::vector<std::string>& arguments, double* seconds = nullptr) const {
        RunOptions options;
        options.plainEnvironment = true;
        options.binds = {{mutexFolder_, kSystemLockFolder}};
        options.deadlineSeconds = 30 * kTimeScale;
        const Outcome outcome = runProgram(site, arguments, options);
        if (seconds != nullptr) {
            *seconds = outcome.seconds;
        }
        if (!outcome.setupFailure.empty()) {
            return -1;
        }
        return outcome.timedOut ? -3 : outcome.exitCode;
    }

    Installation site;

  private:
    std::string mutexFolder_;
};

// A command run as nobody (setpriv), standard input from `input` unless -1,
// standard output to `output` unless -1, standard error into `errorText`.
pid_t startAsNobody(const std::vector<std::string>& command, int input, int output,
                    const std::string& errorPath) {
    std::vector<std::string> texts = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                      "--clear-groups", "--"};
    texts.insert(texts.end(), command.begin(), command.end());
    const CStrings argv(texts);
    const CStrings envp({"PATH=/usr/bin:/bin"});
    const int error = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    }
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, argv.pointers[0], &actions, nullptr, argv.pointers.data(),
                                 envp.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(error);
    return rc == 0 ? child : -1;
}

struct Attempt {
    int exitCode = -1;
    std::string err;
};

// nobody tries to lock `path` without waiting, as the attack does: flock(1)
// opens the file for reading and takes an exclusive flock.
Attempt nobodyLocks(const Site& s, const std::string& path) {
    const std::string errorPath = s.site.base() + "/nobody.err";
    const pid_t child = startAsNobody({"flock", "--nonblock", path, "true"}, -1, -1, errorPath);
    Attempt attempt;
    if (child > 0) {
        attempt.exitCode = waitFor(child);
        attempt.err = readFile(errorPath);
    }
    return attempt;
}

bool haveTools() {
    return ::access("/usr/bin/setpriv", X_OK) == 0 && ::access("/usr/bin/flock", X_OK) == 0;
}

// Makes /run/corvent, as a root run would, so that it can be mounted over.
bool systemLockFolderExists() {
    if (::mkdir(kSystemLockFolder, 0755) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat status {};
    return ::lstat(kSystemLockFolder, &status) == 0 && S_ISDIR(status.st_mode);
}

class LocalUserLocks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: root runs and a run as nobody";
        }
        if (!haveTools()) {
            GTEST_SKIP() << "needs setpriv and flock";
        }
        if (!systemLockFolderExists()) {
            GTEST_SKIP() << "cannot make " << kSystemLockFolder;
        }
    }
};

// Each file a root run locks, as a root run makes it or as it finds it:
// where it is found open, nobody can lock it before the run (the attack),
// and afterwards nobody cannot even open it.
TEST_F(LocalUserLocks, NobodyCannotOpenWhatARootRunLocks) {
    struct File {
        const char* what;
        std::function<std::string(const Site&)> path;
    };
    const File files[] = {
        {"the debug log's mutex", [](const Site& s) { return s.mutexFile(); }},
        {"the repository lock", [](const Site& s) { return s.lockFile(); }},
    };
    struct State {
        const char* what;
        std::function<void(const std::string& path)> prepare;  // null: none there
    };
    const State states[] = {
        {"made by the run", nullptr},
        {"left mode 0644 by an older version",
         [](const std::string& path) { writeFile(path, "", 0644); }},
        {"0600 with `setfacl -m u:nobody:r` (the old monitoring recipe)",
         [](const std::string& path) {
             writeFile(path, "", 0600);
             test_support::grantUser(path, test_support::nobodyUser(), 4);
         }},
    };
    for (const File& file : files) {
        for (const State& state : states) {
            SCOPED_TRACE(std::string(file.what) + ", " + state.what);
            Site s;
            const std::string path = file.path(s);
            if (state.prepare) {
                state.prepare(path);
                const Attempt before = nobodyLocks(s, path);
                ASSERT_EQ(before.exitCode, 0) << "the fixture is closed already: " << before.err;
            }

            const int code =
                s.runAsRoot({"--install", "--source-file=" + s.key("TRV.00000001.0001")});
            if (code == -1) {
                GTEST_SKIP() << "no mount namespace for the root run";
            }
            ASSERT_EQ(code, 0);

            EXPECT_EQ(test_support::permissionBits(path), 0600u);
            EXPECT_FALSE(test_support::hasAccessAcl(path));
            const Attempt after = nobodyLocks(s, path);
            EXPECT_NE(after.exitCode, 0);
            EXPECT_NE(after.err.find("Permission denied"), std::string::npos) << after.err;
        }
    }
}

// nobody opened the mutex file while an older version left it 0644 and
// keeps it locked. A root install still ends, after one bounded wait for
// all its debug-log lines, which are skipped; the file is closed to others
// meanwhile. Once the holder lets go, the next command logs again.
TEST_F(LocalUserLocks, AHeldMutexCostsARootInstallOneBoundedWait) {
    Site s;
    writeFile(s.mutexFile(), "", 0644);
    int toHolder[2];
    int fromHolder[2];
    ASSERT_EQ(::pipe2(toHolder, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromHolder, O_CLOEXEC), 0);
    const pid_t holder =
        startAsNobody({"flock", s.mutexFile(), "sh", "-c", "echo held; exec cat >/dev/null"},
                      toHolder[0], fromHolder[1], s.site.base() + "/holder.err");
    ::close(toHolder[0]);
    ::close(fromHolder[1]);
    ASSERT_GT(holder, 0);
    char said[5] = {};
    const bool held = ::read(fromHolder[0], said, 4) == 4 && std::string(said) == "held";
    ::close(fromHolder[0]);
    if (!held) {
        ::close(toHolder[1]);
        waitFor(holder);
        FAIL() << "nobody could not lock the 0644 mutex file: "
               << readFile(s.site.base() + "/holder.err");
    }

    double seconds = 0;
    const int code =
        s.runAsRoot({"--install", "--source-file=" + s.key("TRV.00000001.0001")}, &seconds);
    const std::string logWhileHeld = debugLog(s.site);
    const mode_t modeWhileHeld = test_support::permissionBits(s.mutexFile());
    ::close(toHolder[1]);  // the holder's cat ends, and flock with it
    EXPECT_EQ(waitFor(holder), 0);
    if (code == -1) {
        GTEST_SKIP() << "no mount namespace for the root run";
    }

    EXPECT_EQ(code, 0);
    EXPECT_GE(seconds, kBoundSeconds * 0.95) << "the install did not wait: was the mutex held?";
    // A command writes several lines (start, end, the audit line); each
    // paying the bound would take twice as long at least.
    EXPECT_LT(seconds, 2 * kBoundSeconds * kTimeScale);
    EXPECT_EQ(logWhileHeld.find("Start command"), std::string::npos) << logWhileHeld;
    EXPECT_EQ(modeWhileHeld, 0600u);

    ASSERT_EQ(s.runAsRoot({"--get-key-number"}), 0);
    EXPECT_NE(debugLog(s.site).find("Start command"), std::string::npos);
}

}  // namespace
}  // namespace e2e
