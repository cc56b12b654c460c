// A change's file steps around the registry write: what apply() leaves when
// it runs through, when it fails before the commit and after it, and what
// recoverChange() makes of a record it finds.

#include "repository/repository_change.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <set>

#include "key/filesystem_error.h"
#include "repository/child_process.h"
#include "repository/fault_scenarios.h"
#include "repository/read_bounds.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"
#include "support/repository_layout.h"
#include "support/system_call_faults.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;
using test_support::CallClass;
using test_support::Fault;
using test_support::SystemCallFaults;

const char kOldRegistry[] = "<value><struct></struct></value>";
const char kNewRegistry[] = "<value><struct><member><name>x</name></member></struct></value>";

class RepositoryChangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::makeRepositoryLayout(dir_.path());
        dir_.makeDirectory("instances");
        dir_.writeFile("registry.xml", kOldRegistry);
        dir_.writeFile("keys/keyOld00001", "old key");
        dir_.writeFile("backup/keyPurged01", "purged");
        dir_.writeFile("instances/MUL.0004.0001", "inst-4");
    }

    std::string path() const { return dir_.path(); }
    Tree tree() const { return snapshotTree(dir_.path()); }

    // A change of every kind of step: a new key file, the old one kept in
    // backup, a purged backup and an instance file deleted, an instance file
    // written.
    struct Names {
        std::string keyFile;
        std::string backup;
    };
    Names fillChange(RepositoryChange& change) const {
        Names names;
        names.keyFile = change.addKeyFile("new key");
        names.backup = change.addBackup("keyOld00001");
        change.deleteAfterCommit(repository_files::kBackup, "keyPurged01");
        change.deleteAfterCommit(repository_files::kInstances, "MUL.0004.0001");
        change.writeInstanceAfterCommit("MUL.0006.0001", "inst-6");
        return names;
    }

    void expectChanged(const Names& names) const {
        const Tree expected = {
            {"backup/", ""},
            {"backup/" + names.backup, "old key"},
            {"info", test_support::kRepositoryInfo},
            {"instances/", ""},
            {"instances/MUL.0006.0001", "inst-6"},
            {"keys/", ""},
            {"keys/" + names.keyFile, "new key"},
            {"lock/", ""},
            {"registry.xml", kNewRegistry},
            {"restart/", ""},
        };
        EXPECT_EQ(tree(), expected);
    }

    ScratchDirectory dir_{"corvent-change"};
};

TEST_F(RepositoryChangeTest, RunsEveryStepAndLeavesNoRecord) {
    RepositoryChange change(path());
    const Names names = fillChange(change);
    EXPECT_TRUE(std::regex_match(names.keyFile, std::regex("key[A-Za-z0-9]{8}")));
    EXPECT_TRUE(std::regex_match(names.backup, std::regex("key[A-Za-z0-9]{8}")));
    // Drawing changes nothing yet.
    const Tree before = tree();
    EXPECT_EQ(before.count("keys/" + names.keyFile), 0u);
    change.apply(kNewRegistry);

    expectChanged(names);
    struct stat status;
    ASSERT_EQ(::stat((dir_ / ("keys/" + names.keyFile)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(RepositoryChangeTest, NamesAreFreshAndDistinct) {
    dir_.writeFile("keys/keyTaken001", "x");
    RepositoryChange change(path());
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        names.insert(change.addKeyFile("k"));
    }
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(names.count("keyTaken001"), 0u);
}

// Nothing to delete, or nothing that could be deleted: no step, and so a
// registry write whose record names its temporary file alone.
TEST_F(RepositoryChangeTest, DeletionsOnlyOfFilesThatAreThere) {
    dir_.makeDirectory("backup/keyFolder01");
    RepositoryChange change(path());
    change.deleteAfterCommit(repository_files::kBackup, "keyMissing1");
    change.deleteAfterCommit(repository_files::kBackup, "keyFolder01");
    change.deleteAfterCommit(repository_files::kBackup, "../registry.xml");
    change.deleteAfterCommit(repository_files::kInstances, "..");
    EXPECT_FALSE(change.hasFileSteps());
    SystemCallFaults recorder;
    change.apply(kNewRegistry);
    std::vector<std::string> unlinked;
    for (const test_support::RecordedCall& call : recorder.calls()) {
        if (call.kind == CallClass::Unlink) {
            unlinked.push_back(call.path);
        }
    }
    EXPECT_EQ(unlinked, std::vector<std::string>{dir_ / "lock/intent"});
    EXPECT_FALSE(test_support::exists(dir_ / "lock/intent"));
    EXPECT_EQ(dir_.readFile("registry.xml"), kNewRegistry);
}

// A registry rewrite alone goes through a record too: it names the draft
// before the draft is made, so that a command killed between the two leaves
// a draft recovery can tell from someone's file of the same shape.
TEST_F(RepositoryChangeTest, ARegistryRewriteAloneRecordsItsDraftFirst) {
    RepositoryChange change(path());
    SystemCallFaults recorder;
    change.apply(kNewRegistry);
    std::string recordPublished;
    std::string draftCreated;
    for (const test_support::RecordedCall& call : recorder.calls()) {
        if (call.kind == CallClass::Rename && call.target == dir_ / "lock/intent") {
            recordPublished = call.path;
        }
        if (call.kind == CallClass::Open && (call.openFlags & O_EXCL) != 0 &&
            repository_files::parentOf(call.path) == path()) {
            ASSERT_FALSE(recordPublished.empty()) << call.path << " made before the record";
            draftCreated = RunTime::file_io::baseName(call.path);
        }
    }
    EXPECT_TRUE(repository_files::isDrawnFrom(draftCreated, repository_files::kRegistryTemplate))
        << draftCreated;
    EXPECT_EQ(dir_.readFile("registry.xml"), kNewRegistry);
    EXPECT_FALSE(test_support::exists(dir_ / "lock/intent"));
}

// A key file whose name is not usable, or whose file is gone: the name is
// drawn for the history record, and nothing turns up in "backup".
TEST_F(RepositoryChangeTest, BackupOfAMissingKeyFileIsANameOnly) {
    RepositoryChange change(path());
    const std::string missing = change.addBackup("keyGone00001");
    const std::string unnamed = change.addBackup("../info");
    EXPECT_NE(missing, unnamed);
    EXPECT_FALSE(change.hasFileSteps());
    change.apply(kNewRegistry);
    EXPECT_EQ(dir_.list("backup"), std::vector<std::string>{"keyPurged01"});
}

// Instance files are written after the commit, where a failure would stop
// every later command: what cannot work is refused while nothing changed.
TEST_F(RepositoryChangeTest, InstanceFileThatCannotBeWrittenIsRefusedAtOnce) {
    dir_.makeDirectory("instances/MUL.0006.0001/blocked");
    RepositoryChange change(path());
    try {
        change.writeInstanceAfterCommit("MUL.0006.0001", "inst-6");
        ADD_FAILURE() << "a directory in the way was accepted";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "Cannot replace file");
        EXPECT_EQ(e.path, dir_ / "instances/MUL.0006.0001");
        EXPECT_EQ(e.errorNumber, EISDIR);
    }
    try {
        change.writeInstanceAfterCommit("../x", "inst-6");
        ADD_FAILURE() << "a key ID with a separator was accepted";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.path, dir_ / "instances/../x");
        EXPECT_EQ(e.errorNumber, EINVAL);
    }
    EXPECT_FALSE(change.hasFileSteps());
}

// Each failure before the registry is replaced: the repository is as before,
// the record gone, with the error of the step.
TEST_F(RepositoryChangeTest, FailureBeforeTheCommitUndoesEverything) {
    struct Case {
        const char* label;
        std::function<void(const ScratchDirectory&)> breakIt;
        const char* message;
        const char* path;
        int error;
    } cases[] = {
        {"the key file cannot be moved",
         [](const ScratchDirectory& dir) {
             test_support::removeTree(dir / "keys/keyOld00001");
             dir.writeFile("keys/keyOld00001/inside", "x");
         },
         "Cannot move file", "keys/keyOld00001", ENOTDIR},
        {"no backup folder",
         [](const ScratchDirectory& dir) { test_support::removeTree(dir / "backup"); },
         "mkstemp failed", "backup/keyXXXXXXXX", ENOENT},
        {"the registry cannot be replaced",
         [](const ScratchDirectory& dir) {
             test_support::removeTree(dir / "registry.xml");
             dir.makeDirectory("registry.xml/occupied");
         },
         "Cannot replace file", "registry.xml", EISDIR},
    };
    for (const Case& c : cases) {
        SetUp();
        test_support::removeTree(dir_ / "backup/keyPurged01");
        RepositoryChange change(path());
        change.addKeyFile("new key");
        change.addBackup("keyOld00001");
        c.breakIt(dir_);
        const Tree before = tree();
        try {
            change.apply(kNewRegistry);
            ADD_FAILURE() << c.label << ": applied";
        } catch (const FilesystemError& e) {
            EXPECT_EQ(e.message, c.message) << c.label;
            EXPECT_EQ(e.path, dir_ / c.path) << c.label;
            EXPECT_EQ(e.errorNumber, c.error) << c.label;
        }
        EXPECT_EQ(tree(), before) << c.label;
        test_support::removeTree(path());
    }
}

// A registry text past the bound every command reads registry.xml up to
// would stop all of them: refused before the record or any file is made.
TEST_F(RepositoryChangeTest, ARegistryNoCommandCouldReadIsRefusedFirst) {
    const Tree before = tree();
    RepositoryChange change(path());
    fillChange(change);
    try {
        change.apply(std::string(kMaxRegistrySize + 1, ' '));
        ADD_FAILURE() << "applied";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, fileTooLargeText(kMaxRegistrySize));
        EXPECT_EQ(e.path, dir_ / "registry.xml");
        EXPECT_EQ(e.errorNumber, EFBIG);
    }
    EXPECT_EQ(tree(), before);
}

// The file-size limit stands in for a full disk.
TEST_F(RepositoryChangeTest, KeyFileThatCannotBeWrittenLeavesNothing) {
    const Tree before = tree();
    const int result = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RepositoryChange change(path());
        change.addKeyFile(std::string(1 << 20, 'k'));
        try {
            change.apply(kNewRegistry);
        } catch (const FilesystemError& error) {
            return error.message == "Cannot write" && error.errorNumber == EFBIG ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(tree(), before);
}

// Every write of a change (its record, the new key file, the registry
// draft, the instance file after the commit) that fails for a full disk or
// an I/O error is reported with the file it was writing and the system's
// reason.
TEST_F(RepositoryChangeTest, EveryFailedWriteNamesItsFileAndReason) {
    const Tree before = tree();
    for (const int error : {ENOSPC, EIO}) {
        std::set<std::string> folders;
        for (std::size_t nth = 1;; ++nth) {
            ASSERT_LT(nth, 20u) << "more writes than a change makes";
            RepositoryChange change(path());
            fillChange(change);
            SystemCallFaults faults({CallClass::Write, nth, error});
            bool failed = false;
            try {
                change.apply(kNewRegistry);
            } catch (const FilesystemError& e) {
                failed = true;
                ASSERT_TRUE(faults.injected()) << e.what();
                const std::string file = faults.injected()->path;
                EXPECT_EQ(std::string(e.what()),
                          "Cannot write: " + file + ": " + std::strerror(error));
                folders.insert(repository_files::parentOf(file));
            }
            if (!faults.injected()) {
                break;
            }
            EXPECT_TRUE(failed) << "write " << nth << " failed unreported";
            restoreTree(before, path());
        }
        EXPECT_EQ(folders, (std::set<std::string>{path(), dir_ / "instances", dir_ / "keys",
                                                  dir_ / "lock"}));
    }
}

// After the rename of registry.xml the change counts as done: a failure is
// reported, the record stays, and the next command finishes the change.
TEST_F(RepositoryChangeTest, FailureAfterTheCommitIsFinishedByTheNextCommand) {
    struct Case {
        Fault fault;
        const char* message;
    } cases[] = {
        // The first deletion after the commit.
        {{CallClass::Unlink, 1, EIO}, "Cannot remove file"},
        // The sync of the repository directory right after the rename: the
        // record, its folder, the new key file, "backup", "keys" and the
        // registry draft come before.
        {{CallClass::Fsync, 7, EIO}, "Cannot sync directory"},
    };
    for (const Case& c : cases) {
        SetUp();
        RepositoryChange change(path());
        const Names names = fillChange(change);
        try {
            SystemCallFaults faults(c.fault);
            change.apply(kNewRegistry);
            ADD_FAILURE() << c.message << ": applied";
        } catch (const FilesystemError& e) {
            EXPECT_EQ(e.message, c.message);
        }
        EXPECT_EQ(dir_.readFile("registry.xml"), kNewRegistry);
        EXPECT_TRUE(test_support::exists(dir_ / "lock/intent"));
        recoverChange(path());
        expectChanged(names);
        test_support::removeTree(path());
    }
}

// The temporary files a change record names go, and the record's own ones
// in "lock"; nothing else, whatever its name: without a record, a
// "registryXXXXXXXX" may be a copy someone keeps.
TEST_F(RepositoryChangeTest, RecoveryRemovesTheRecordedDraftsOnly) {
    const char* recorded[] = {"registryAbCd1234", "instances/.instanceQwErTy12"};
    const char* others[] = {"registry20250101",
                            "registryAbCd123",
                            "registryAbCd12345",
                            "registry-AbCd123",
                            "lock/repository",
                            "keys/registryAbCd1234",
                            "backup/intentZz9900aa",
                            "instances/instanceQwErTy12",
                            "instances/.instanceZz9900aa"};
    // Not committed (no registry has that digest): undone, the instance
    // step never runs.
    const std::string record =
        "corvent-change 1\ncommit 0000000000000000 0\ndraft registryAbCd1234\n"
        "instance instances/A.1 v instances/.instanceQwErTy12\nend\n";
    for (const bool withRecord : {true, false}) {
        SetUp();
        for (const char* name : recorded) {
            dir_.writeFile(name, "partial");
        }
        for (const char* name : others) {
            dir_.writeFile(name, "keep");
        }
        dir_.writeFile("lock/intentZz9900aa", "partial record");
        if (withRecord) {
            dir_.writeFile("lock/intent", record);
        }
        Tree expected = tree();
        expected.erase("lock/intentZz9900aa");
        expected.erase("lock/intent");
        if (withRecord) {
            for (const char* name : recorded) {
                ASSERT_EQ(expected.erase(name), 1u) << name;
            }
        }
        recoverChange(path());
        EXPECT_EQ(tree(), expected) << (withRecord ? "with" : "without") << " a record";
        test_support::removeTree(path());
    }
}

// A record that does not read is refused as a whole: no step of it runs,
// inside the repository or outside, and it stays for someone to look at.
TEST_F(RepositoryChangeTest, RecoveryRefusesARecordItCannotRead) {
    ScratchDirectory outside;
    outside.writeFile("victim", "precious");
    const std::string up = "..%2F..%2F..%2F..%2F..%2F..%2F..%2F..";
    const std::string head = "corvent-change 1\ncommit 0000000000000000 0\n";
    const std::string records[] = {
        head + "delete keys/keyOld00001\ndelete " + up + outside.path() + "/victim\nend\n",
        head + "delete keys/keyOld00001\nunlink backup/keyPurged01\nend\n",
        head + "create keys/keyOld00001\n",
        head + "move keys/keyOld00001 backup/..%2F..%2Fvictim\nend\n",
        "corvent-change 1\ncreate keys/keyOld00001\nend\n",
    };
    for (const std::string& record : records) {
        dir_.writeFile("lock/intent", record);
        dir_.writeFile("registryAbCd1234", "a draft");
        const Tree before = tree();
        EXPECT_THROW(recoverChange(path()), ExChangeRecord) << record;
        EXPECT_EQ(tree(), before) << record;
        EXPECT_EQ(outside.readFile("victim"), "precious");
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
