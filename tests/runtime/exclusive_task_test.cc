#include "runtime/exclusive_task.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "runtime/system_error.h"

namespace {

std::string uniqueName(const std::string& what) {
    return "services-test-" + std::to_string(getpid()) + "-" + what;
}

// Runs `child` in a forked process and returns its exit code (-1 when it did
// not exit normally).
int runInChild(const std::function<int()>& child) {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What another process gets when it tries `name` without waiting.
std::string otherProcessTries(const std::string& name) {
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
        _exit(result == ExclusiveTask::Signaled ? 0 : 1);  // dies holding it
    });
    ASSERT_EQ(childResult, 0);

    ExclusiveTask task;
    EXPECT_EQ(task.Initialize(name, 1000), ExclusiveTask::Abandoned);
    EXPECT_TRUE(task.held());
    task.release();

    ExclusiveTask again;
    EXPECT_EQ(again.Initialize(name, 1000), ExclusiveTask::Signaled);
}

TEST(ExclusiveTaskTest, WaitTimesOutWhileAnotherProcessHoldsIt) {
    const std::string name = uniqueName("timeout");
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
        task.release();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    ExclusiveTask waiting;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting.Initialize(name, 100), ExclusiveTask::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(waiting.held());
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

    ExclusiveTask::WaitResult fromOtherThread = ExclusiveTask::Signaled;
    std::thread([&] {
        ExclusiveTask task;
        fromOtherThread = task.Initialize(name, 20);
    }).join();
    EXPECT_EQ(fromOtherThread, ExclusiveTask::Timeout);

    outer.release();
    EXPECT_EQ(otherProcessTries(name), "signaled");
}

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
        EXPECT_EQ(path.substr(0, path.size() - file.size()),
                  ExclusiveTask::lockFilePath("x").substr(0, path.size() - file.size()));
        paths.insert(path);
    }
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
    const Case cases[] = {
        {"name too long", uniqueName(std::string(300, 'n')), [](const std::string&) {},
         ENAMETOOLONG},
        {"symbolic link", uniqueName("link"),
         [](const std::string& path) { ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0); },
         ELOOP},
        {"directory", uniqueName("dir"),
         [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, EISDIR},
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
            EXPECT_EQ(e.message(), systemErrorText(c.err) + " (Error code " +
                                       std::to_string(c.err) + ") at create mutex " + c.name);
            ASSERT_EQ(e.context().size(), 1u);
            EXPECT_EQ(e.context()[0].label, "ExclusiveTask::Initialize");
        }
        EXPECT_FALSE(task.held());
        unlink(path.c_str());
        rmdir(path.c_str());
    }
}

}  // namespace
