// Opening a repository read-only, as the report commands do: nothing on
// disk changes whatever state the repository is in, the keys are the ones
// the next writing load would make of it, and where the lock cannot be had
// the read goes on without it, says so, and is made again when a change
// overlapped it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "key/filesystem_error.h"
#include "repository/fault_scenarios.h"
#include "repository/registry_document.h"
#include "repository/repository.h"
#include "support/system_call_faults.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

const std::string kWinKey = propertyKey("TRV.00001234.0001", "tarvo-win");
const std::string kAddonKey = propertyKey("ADD.00000007.0003", "tarvo-addon");

const Repository::ReadOnly kQuick{std::chrono::milliseconds(200)};

const std::string kWithoutLock = "; the repository was read without the lock";

struct Loaded {
    std::vector<std::string> ids;
    std::vector<std::string> origins;
};

Loaded loadedOf(const Repository& repository) {
    Loaded loaded;
    for (const auto& key : repository.keys()) {
        loaded.ids.push_back(key->keyId());
        loaded.origins.push_back(key->origin);
    }
    return loaded;
}

// An exclusive lock on the writers' byte, as a writer holds it, on a
// descriptor of its own.
class WriterLock {
  public:
    explicit WriterLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock request = {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        request.l_len = 1;
        held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &request) == 0;
    }
    ~WriterLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

// Whether a writer could take the lock now, without waiting.
bool writerCouldLock(const std::string& path) {
    return WriterLock(path).held();
}

// Every state that a writing load would bring in line: read-only, nothing
// on disk changes, and the keys are those the writing load then has, with
// the same files and the same warnings.
TEST(RepositoryReadOnly, ShowsWhatTheNextWritingLoadMakesOfTheRepository) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keyFiles;
        std::optional<std::string> registry;  // nothing: no registry.xml
    };
    const std::string broken =
        "<member><name>NOTASTRUCT</name><value><string>x</string></value></member>";
    const std::vector<Case> cases = {
        {"untouched: no registry.xml, no instances", {{"keyWin00001", kWinKey}}, std::nullopt},
        {"a key file that no entry names",
         {{"keyWin00001", kWinKey}, {"keyAddon001", kAddonKey}},
         registryWith(activeMember("TRV.00001234.0001", "tarvo-win", "keyWin00001"))},
        {"an entry whose document is gone",
         {},
         registryWith(activeMember("GONE.0001", "tarvo-backup", "keyGone0001"))},
        {"an entry a stored key replaces",
         {{"keyWin00001", kWinKey}},
         registryWith(activeMember("OLD.00000001.0001", "tarvo-win", "keyGone0001"))},
        {"an entry that is not a struct", {}, registryWith(broken)},
        {"an entry naming another file",
         {{"keyWin00002", kWinKey}},
         registryWith(activeMember("TRV.00001234.0001", "tarvo-win", "keyWin00001"))},
        {"a history record of an installed key",
         {{"keyWin00001", kWinKey}},
         registryWith(activeMember("TRV.00001234.0001", "tarvo-win", "keyWin00001"),
                      historyRecord("TRV.00001234.0001"))},
        {"no active member",
         {{"keyWin00001", kWinKey}},
         "<value><struct><member><name>history</name><value><array><data></data></array>"
         "</value></member></struct></value>"},
        {"a file no reader accepts",
         {{"keyJunk0001", "not a key"}, {"keyWin00001", kWinKey}},
         registryWith(activeMember("TRV.00001234.0001", "tarvo-win", "keyWin00001"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepositoryDirectory dir;
        for (const auto& file : c.keyFiles) {
            dir.storeKey(file.first, file.second);
        }
        if (c.registry) {
            dir.writeRegistryText(*c.registry);
        }
        const Tree before = snapshotTree(dir.path());

        std::vector<std::string> readWarnings;
        const Repository reader(dir.path(), true, &readWarnings, kQuick);
        EXPECT_EQ(snapshotTree(dir.path()), before);
        EXPECT_FALSE(test_support::exists(dir / "lock/repository"));
        const Loaded read = loadedOf(reader);

        std::vector<std::string> writeWarnings;
        const Repository writer(dir.path(), true, &writeWarnings);
        const Loaded written = loadedOf(writer);
        EXPECT_EQ(read.ids, written.ids);
        EXPECT_EQ(read.origins, written.origins);
        // The writing open may say a thing twice (its first, shared load).
        EXPECT_EQ(std::set<std::string>(readWarnings.begin(), readWarnings.end()),
                  std::set<std::string>(writeWarnings.begin(), writeWarnings.end()));
        EXPECT_EQ(readWarnings.size(),
                  std::set<std::string>(readWarnings.begin(), readWarnings.end()).size());
    }
}

// The document the reader hands out is the one on disk, not the one the
// next change would write: no update time is made up for a key that has
// no entry yet.
TEST(RepositoryReadOnly, TheDocumentIsTheOneRead) {
    RepositoryDirectory dir;
    dir.storeKey("keyWin00001", kWinKey);
    dir.storeKey("keyAddon001", kAddonKey);
    dir.writeRegistryText(
        registryWith(activeMember("TRV.00001234.0001", "tarvo-win", "keyWin00001"),
                     historyRecord("ADD.00000007.0003")));
    const Repository reader(dir.path(), true, nullptr, kQuick);

    const XmlRpcValue active = reader.registry().toValue().member("active");
    EXPECT_EQ(memberNames(active), std::vector<std::string>{"TRV.00001234.0001"});
    EXPECT_EQ(stringOf(active.member("TRV.00001234.0001"), "update_time"), "never");
    EXPECT_EQ(reader.registry().root.member("history").itemCount(), 1u);
    EXPECT_EQ(reader.keys().size(), 2u);
}

TEST(RepositoryReadOnly, InstallAndRemoveRefuse) {
    RepositoryDirectory dir;
    { Repository(dir.path(), true).install(kWinKey, true, ""); }
    const Tree before = snapshotTree(dir.path());
    Repository reader(dir.path(), true, nullptr, kQuick);
    EXPECT_THROW(reader.install(kAddonKey, true, ""), ExRepositoryRequiresWrite);
    EXPECT_THROW(reader.remove("TRV.00001234.0001", true), ExRepositoryRequiresWrite);
    EXPECT_EQ(snapshotTree(dir.path()), before);
}

TEST(RepositoryReadOnly, InfoIsCheckedWhenAsked) {
    RepositoryDirectory dir;
    writeFile(dir / "info", "something else\n");
    EXPECT_THROW(Repository(dir.path(), true, nullptr, kQuick), std::runtime_error);
    EXPECT_NO_THROW(Repository(dir.path(), false, nullptr, kQuick));
}

// The lock file exists: the reader holds the shared lock while it reads,
// so no writer can start, and says nothing about the lock.
TEST(RepositoryReadOnly, ReadsUnderTheSharedLock) {
    RepositoryDirectory dir;
    { Repository(dir.path(), true).install(kWinKey, true, ""); }
    const std::string lockPath = dir / "lock/repository";
    struct stat lockBefore;
    ASSERT_EQ(::stat(lockPath.c_str(), &lockBefore), 0);

    std::optional<bool> writerCouldStart;
    test_support::SystemCallFaults calls;
    calls.setHooks(nullptr, [&](const test_support::RecordedCall& call) {
        if (!writerCouldStart && call.kind == test_support::CallClass::Open &&
            call.path == dir / "registry.xml") {
            writerCouldStart = writerCouldLock(lockPath);
        }
    });
    std::vector<std::string> warnings;
    const Repository reader(dir.path(), true, &warnings, kQuick);
    ASSERT_TRUE(writerCouldStart.has_value());
    EXPECT_FALSE(*writerCouldStart);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_EQ(reader.keys().size(), 1u);
    // Released afterwards, and the file left as it was.
    EXPECT_TRUE(writerCouldLock(lockPath));
    struct stat lockAfter;
    ASSERT_EQ(::stat(lockPath.c_str(), &lockAfter), 0);
    EXPECT_EQ(lockAfter.st_mode, lockBefore.st_mode);
    EXPECT_EQ(lockAfter.st_mtim.tv_nsec, lockBefore.st_mtim.tv_nsec);
    for (const auto& call : calls.calls()) {
        if (call.kind == test_support::CallClass::Open && call.path == lockPath) {
            EXPECT_EQ(call.openFlags & O_ACCMODE, O_RDONLY);
            EXPECT_EQ(call.openFlags & (O_CREAT | O_TRUNC), 0);
        }
    }
}

// A writer that keeps the lock costs the reader a bounded wait; then it
// reads without the lock and says so.
TEST(RepositoryReadOnly, AWriterThatKeepsTheLockIsNotWaitedForLong) {
    RepositoryDirectory dir;
    { Repository(dir.path(), true).install(kWinKey, true, ""); }
    const std::string lockPath = dir / "lock/repository";
    WriterLock writer(lockPath);
    ASSERT_TRUE(writer.held());

    std::vector<std::string> warnings;
    const auto started = std::chrono::steady_clock::now();
    const Repository reader(dir.path(), true, &warnings, kQuick);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(warnings, std::vector<std::string>{"Another process held the lock " + lockPath +
                                                 " for more than 0.2 s" + kWithoutLock});
    EXPECT_EQ(reader.keys().size(), 1u);
}

// A lock file the reader cannot open, or that the writers would refuse to
// lock, is left as it is; the reader reads without the lock and says why.
TEST(RepositoryReadOnly, ALockFileThatCannotBeOpenedIsReadWithout) {
    struct Case {
        const char* name;
        std::function<void(const std::string& lockPath, const std::string& base)> make;
        int error;
    };
    const std::vector<Case> cases = {
        {"a symbolic link",
         [](const std::string& lockPath, const std::string& base) {
             writeFile(base + "/elsewhere", "");
             ASSERT_EQ(::symlink((base + "/elsewhere").c_str(), lockPath.c_str()), 0);
         },
         ELOOP},
        {"a directory",
         [](const std::string& lockPath, const std::string&) {
             ASSERT_EQ(::mkdir(lockPath.c_str(), 0700), 0);
         },
         EISDIR},
        {"a file with another name",
         [](const std::string& lockPath, const std::string& base) {
             writeFile(lockPath, "");
             ASSERT_EQ(::link(lockPath.c_str(), (base + "/second-name").c_str()), 0);
         },
         EMLINK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepositoryDirectory dir;
        dir.storeKey("keyWin00001", kWinKey);
        const std::string lockPath = dir / "lock/repository";
        c.make(lockPath, dir.path());
        const Tree before = snapshotTree(dir.path());

        std::vector<std::string> warnings;
        const Repository reader(dir.path(), true, &warnings, kQuick);
        EXPECT_EQ(warnings, std::vector<std::string>{"Cannot open the lock file " + lockPath +
                                                     " for reading (" + std::strerror(c.error) +
                                                     ")" + kWithoutLock});
        EXPECT_EQ(loadedOf(reader).ids, std::vector<std::string>{"TRV.00001234.0001"});
        EXPECT_EQ(snapshotTree(dir.path()), before);
    }
}

// A user who may read the repository but not open the lock file (root's,
// mode 0600) reads it without the lock.
TEST(RepositoryReadOnly, AUserWhoMayNotOpenTheLockFileReadsWithout) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user for the test";
    }
    RepositoryDirectory dir;
    { Repository(dir.path(), true).install(kWinKey, true, ""); }
    // Readable by others, as an administrator would open it to a monitoring
    // user; the lock file stays root's own.
    for (const std::string& path : {dir.path(), dir / "keys", dir / "lock", dir / "instances"}) {
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    }
    ASSERT_EQ(::chmod((dir / "registry.xml").c_str(), 0644), 0);
    for (const std::string& name : dir.storedKeys()) {
        ASSERT_EQ(::chmod((dir / ("keys/" + name)).c_str(), 0644), 0);
    }
    const Tree before = snapshotTree(dir.path());
    std::vector<std::string> warnings;
    Loaded read;
    {
        struct AsNobody {
            AsNobody() { EXPECT_EQ(::seteuid(65534), 0); }
            ~AsNobody() { EXPECT_EQ(::seteuid(0), 0); }
        } nobody;
        const Repository reader(dir.path(), true, &warnings, kQuick);
        read = loadedOf(reader);
    }
    EXPECT_EQ(read.ids, std::vector<std::string>{"TRV.00001234.0001"});
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Cannot open the lock file " + (dir / "lock/repository") +
                                       " for reading (Permission denied)" + kWithoutLock});
    EXPECT_EQ(snapshotTree(dir.path()), before);
}

// Without the lock, a change that runs while the reader reads is noticed
// (registry.xml replaced, or the change's record there) and the read made
// again, its warnings not doubled.
TEST(RepositoryReadOnly, AReadWithoutTheLockThatAChangeOverlapsIsMadeAgain) {
    RepositoryDirectory dir;
    dir.storeKey("keyWin00001", kWinKey);
    dir.storeKey("keyJunk0001", "not a key");
    dir.writeRegistryText(
        registryWith(activeMember("TRV.00001234.0001", "tarvo-win", "keyWin00001")));
    // Nothing there, and nothing a writer could make there: no lock.
    test_support::removeTree(dir / "lock");
    const std::string changed =
        registryWith(activeMember("TRV.00001234.0001", "tarvo-win", "keyWin00001") +
                     activeMember("GONE.0001", "tarvo-backup", "keyGone0001"));

    bool replaced = false;
    test_support::SystemCallFaults calls;
    calls.setHooks(nullptr, [&](const test_support::RecordedCall& call) {
        // A writer renames a new registry.xml into place while the reader
        // reads the keys.
        if (!replaced && call.kind == test_support::CallClass::Open &&
            call.path == dir / "keys/keyWin00001") {
            replaced = true;
            writeFile(dir / "registry.new", changed);
            ASSERT_EQ(::rename((dir / "registry.new").c_str(), (dir / "registry.xml").c_str()), 0);
        }
    });
    std::vector<std::string> warnings;
    const Repository reader(dir.path(), true, &warnings, kQuick);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(loadedOf(reader).ids, (std::vector<std::string>{"TRV.00001234.0001", "GONE.0001"}));
    EXPECT_EQ(warnings, std::vector<std::string>{"On file:" + (dir / "keys/keyJunk0001") +
                                                 ": Unknown key format"});
}

// The record of a change that did not finish: only a writing load decides
// whether it counts, so the reader changes nothing and asks for one.
TEST(RepositoryReadOnly, AnInterruptedChangeIsLeftForAWritingLoad) {
    for (bool lockUsable : {true, false}) {
        SCOPED_TRACE(lockUsable ? "under the lock" : "without the lock");
        RepositoryDirectory dir;
        { Repository(dir.path(), true).install(kWinKey, false, ""); }
        {
            // The record stays when it cannot be deleted at the end.
            Repository repository(dir.path(), true);
            test_support::SystemCallFaults faults({test_support::CallClass::Unlink, 1, EIO});
            EXPECT_THROW(
                repository.install(propertyKey("TRV.00000002.0001", "tarvo-win"), false, ""),
                FilesystemError);
        }
        ASSERT_TRUE(test_support::exists(dir / "lock/intent"));
        if (!lockUsable) {
            ASSERT_EQ(::unlink((dir / "lock/repository").c_str()), 0);
            ASSERT_EQ(::mkdir((dir / "lock/repository").c_str(), 0700), 0);
        }
        const Tree before = snapshotTree(dir.path());
        EXPECT_THROW(Repository(dir.path(), true, nullptr, kQuick), ExRepositoryRequiresWrite);
        EXPECT_EQ(snapshotTree(dir.path()), before);
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
