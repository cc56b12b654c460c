// Writers in separate processes: the exclusive lock serialises them and each
// reloads what the other wrote, so no install is lost.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "repository/repository.h"
#include "repository/repository_fixture.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

// Forks a child that waits until the write end of the `gate` pipe is closed
// everywhere and then installs `documents`; it exits 0 when every install
// succeeded.
pid_t startInstaller(const std::string& repository, const int (&gate)[2],
                     const std::vector<std::string>& documents) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::close(gate[1]);
    int code = 0;
    try {
        char byte;
        if (::read(gate[0], &byte, 1) != 0) {
            ::_exit(97);
        }
        Repository repo(repository, true);
        for (const std::string& document : documents) {
            repo.install(document, true, "");
        }
    } catch (...) {
        code = 1;
    }
    ::_exit(code);
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RepositoryConcurrency, TwoProcessesInstallingAtOnceBothSucceed) {
    RepositoryDirectory dir;
    { Repository created(dir.path(), true); }
    const int rounds = 4;
    std::vector<std::string> first, second;
    for (int i = 0; i < rounds; ++i) {
        first.push_back(propertyKey("AAA.0000000" + std::to_string(i) + ".0001",
                                    "addon-a" + std::to_string(i)));
        second.push_back(propertyKey("BBB.0000000" + std::to_string(i) + ".0001",
                                     "addon-b" + std::to_string(i)));
    }
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t a = startInstaller(dir.path(), gate, first);
    const pid_t b = startInstaller(dir.path(), gate, second);
    ::close(gate[0]);
    ::close(gate[1]);  // both children start now

    EXPECT_EQ(exitCodeOf(a), 0);
    EXPECT_EQ(exitCodeOf(b), 0);
    Repository result(dir.path(), true);
    EXPECT_EQ(result.keys().size(), std::size_t(2 * rounds));
    EXPECT_EQ(dir.storedKeys().size(), std::size_t(2 * rounds));
    EXPECT_EQ(dir.active().memberCount(), std::size_t(2 * rounds));
    for (int i = 0; i < rounds; ++i) {
        EXPECT_NO_THROW(result.findByProduct("addon-a" + std::to_string(i)));
        EXPECT_NO_THROW(result.findByProduct("addon-b" + std::to_string(i)));
    }
    EXPECT_EQ(dir.handlerCalls().size(), std::size_t(2 * rounds));
}

// Both replace the same product's key: whichever comes second replaces the
// first one's key, and exactly one key of the product stays.
TEST(RepositoryConcurrency, TwoProcessesReplacingOneProductLeaveOneKey) {
    RepositoryDirectory dir;
    {
        Repository created(dir.path(), true);
        created.install(propertyKey("OLD.00000001.0001", "tarvo-win"), true, "");
    }
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t a =
        startInstaller(dir.path(), gate, {propertyKey("AAA.00000001.0001", "tarvo-win")});
    const pid_t b =
        startInstaller(dir.path(), gate, {propertyKey("BBB.00000001.0001", "tarvo-unified")});
    ::close(gate[0]);
    ::close(gate[1]);

    EXPECT_EQ(exitCodeOf(a), 0);
    EXPECT_EQ(exitCodeOf(b), 0);
    EXPECT_EQ(dir.storedKeys().size(), 1u);
    EXPECT_EQ(dir.active().memberCount(), 1u);
    EXPECT_EQ(dir.history().itemCount(), 2u);
    EXPECT_EQ(dir.backups().size(), 2u);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
