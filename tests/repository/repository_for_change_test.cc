// A repository opened for a change: the exclusive lock from the open to the
// end of the first change, one load for both, and what a second change or a
// change that never happens does with the lock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>

#include "key/exceptions.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"
#include "support/system_call_faults.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

const std::string kWinKey = propertyKey("TRV.00001234.0001", "tarvo-win");
const std::string kNewWinKey = propertyKey("TRV.00001234.0002", "tarvo-win");
const std::string kAddonKey = propertyKey("ADD.00000007.0003", "tarvo-addon");
const std::string kOtherAddonKey = propertyKey("ADD.00000009.0001", "tarvo-other");

const Repository::ForChange kForChange;

// Whether another process could take the lock for reading now, without
// waiting: it cannot while a writer holds it.
bool readerCouldLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct flock request = {};
    request.l_type = F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_len = 1;
    const bool locked = ::fcntl(fd, F_OFD_SETLK, &request) == 0;
    ::close(fd);
    return locked;
}

std::vector<std::string> activeIds(const RepositoryDirectory& dir) {
    return memberNames(dir.active());
}

// How often each file in "keys" was opened while `calls` recorded.
std::map<std::string, int> keyFileOpens(const test_support::SystemCallFaults& calls,
                                        const RepositoryDirectory& dir) {
    std::map<std::string, int> opens;
    const std::string keys = dir / "keys/";
    for (const auto& call : calls.calls()) {
        if (call.kind == test_support::CallClass::Open && call.path.rfind(keys, 0) == 0) {
            ++opens[call.path];
        }
    }
    return opens;
}

// The lock is taken by the open, held while nothing happens, and let go by
// the change, before the handlers run; the change reads every stored key
// once, where a repository opened plainly reads each again under the lock.
TEST(RepositoryForChange, HoldsTheLockFromTheOpenThroughOneLoadToTheChange) {
    RepositoryDirectory dir;
    {
        Repository setUp(dir.path(), true);
        setUp.install(kWinKey, true, "");
        setUp.install(kAddonKey, true, "");
    }
    const std::string lockPath = dir / "lock/repository";
    ASSERT_TRUE(readerCouldLock(lockPath));
    const std::size_t handlerCallsBefore = dir.handlerCalls().size();

    std::map<std::string, int> opens;
    {
        test_support::SystemCallFaults calls;
        Repository repository(dir.path(), true, nullptr, kForChange);
        EXPECT_FALSE(readerCouldLock(lockPath));
        EXPECT_EQ(repository.keys().size(), 2u);
        repository.install(kNewWinKey, true, "");
        EXPECT_TRUE(readerCouldLock(lockPath));
        opens = keyFileOpens(calls, dir);
    }
    EXPECT_EQ(activeIds(dir), (std::vector<std::string>{"ADD.00000007.0003", "TRV.00001234.0002"}));
    EXPECT_EQ(dir.backups().size(), 1u);
    // Two stored keys read once each, and the new key's file written once.
    ASSERT_EQ(opens.size(), 3u);
    for (const auto& [path, count] : opens) {
        EXPECT_EQ(count, 1) << path;
    }
    // The handler ran once the change was made (and the lock let go).
    EXPECT_EQ(dir.handlerCalls().size(), handlerCallsBefore + 1);

    {
        test_support::SystemCallFaults calls;
        Repository plain(dir.path(), true);
        EXPECT_TRUE(readerCouldLock(lockPath));
        plain.remove("ADD.00000007.0003", true);
        for (const auto& [path, count] : keyFileOpens(calls, dir)) {
            EXPECT_EQ(count, 2) << path;
        }
    }
}

// A change that stops before it begins (a key it refuses, a key ID that is
// not there) leaves the repository as it was; the lock goes with the change
// or with the object.
TEST(RepositoryForChange, AChangeThatStopsEarlyLetsTheLockGo) {
    RepositoryDirectory dir;
    { Repository(dir.path(), true).install(kWinKey, true, ""); }
    const std::string lockPath = dir / "lock/repository";
    const std::string registryBefore = dir.registryText();
    const std::size_t handlerCallsBefore = dir.handlerCalls().size();

    {
        Repository repository(dir.path(), true, nullptr, kForChange);
        EXPECT_THROW(repository.install("<not a key/>", true, ""), std::exception);
        EXPECT_FALSE(readerCouldLock(lockPath));
    }
    EXPECT_TRUE(readerCouldLock(lockPath));
    {
        Repository repository(dir.path(), true, nullptr, kForChange);
        EXPECT_THROW(repository.remove("ADD.00000001.0001", true), ExKeyNotFound);
        EXPECT_TRUE(readerCouldLock(lockPath));
    }
    EXPECT_EQ(dir.registryText(), registryBefore);
    EXPECT_EQ(dir.storedKeys().size(), 1u);
    EXPECT_EQ(dir.handlerCalls().size(), handlerCallsBefore);
}

// Only the first change uses the open's load: a later one locks and loads
// again, so it builds on what another process changed in between.
TEST(RepositoryForChange, ALaterChangeLoadsAgain) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true, nullptr, kForChange);
    repository.install(kWinKey, true, "");
    { Repository(dir.path(), true).install(kAddonKey, true, ""); }
    repository.install(kOtherAddonKey, true, "");
    EXPECT_EQ(activeIds(dir), (std::vector<std::string>{"TRV.00001234.0001", "ADD.00000007.0003",
                                                        "ADD.00000009.0001"}));
    EXPECT_EQ(dir.storedKeys().size(), 3u);
    EXPECT_TRUE(readerCouldLock(dir / "lock/repository"));
}

// The open's load is a writing load: it registers a key file put into
// "keys" by hand and checks "info" when asked, as a plain open does.
TEST(RepositoryForChange, TheOpenBringsTheRegistryInLine) {
    RepositoryDirectory dir;
    dir.storeKey("keyByHand001", kAddonKey);
    {
        Repository repository(dir.path(), true, nullptr, kForChange);
        EXPECT_EQ(repository.keys().size(), 1u);
    }
    EXPECT_EQ(activeIds(dir), (std::vector<std::string>{"ADD.00000007.0003"}));
    EXPECT_TRUE(readerCouldLock(dir / "lock/repository"));

    writeFile(dir / "info", "not a repository\n");
    try {
        Repository repository(dir.path(), true, nullptr, kForChange);
        ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid repository: improper info");
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
