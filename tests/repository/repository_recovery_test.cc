// What the next command makes of a change a killed command left, and an
// install that heals a repository holding two keys of one product.

#include <gtest/gtest.h>

#include <cerrno>

#include "key/filesystem_error.h"
#include "repository/change_intent.h"
#include "repository/fault_scenarios.h"
#include "repository/repository.h"
#include "repository/repository_change.h"
#include "support/system_call_faults.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

// Two keys of a single-instance product in "keys", left by an older version
// or put there by hand: the load registers both, and one install takes both
// out, each with its history record (and its backup when kept).
TEST(RepositoryHealing, InstallTakesOutEveryKeyItReplaces) {
    const std::string first = propertyKey("TRV.00000001.0001", "tarvo-win");
    const std::string second = propertyKey("TRV.00000002.0001", "tarvo-unified");
    const std::string newer = propertyKey("TRV.00000003.0001", "tarvo-win");
    for (bool backupOld : {true, false}) {
        RepositoryDirectory dir;
        dir.storeKey("keyFirst0001", first);
        dir.storeKey("keySecond001", second);
        Repository repository(dir.path(), true);
        ASSERT_EQ(repository.keys().size(), 2u);
        // Load order is directory order; the history follows it.
        const std::string foundFirst = repository.keys()[0]->keyId();
        const std::string foundSecond = repository.keys()[1]->keyId();
        const std::map<std::string, std::string> documents = {{"TRV.00000001.0001", first},
                                                              {"TRV.00000002.0001", second}};

        repository.install(newer, backupOld, "");

        const std::vector<std::string> stored = dir.storedKeys();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(dir.stored(stored[0]), newer);
        EXPECT_EQ(memberNames(dir.active()), std::vector<std::string>{"TRV.00000003.0001"});
        const XmlRpcValue history = dir.history();
        ASSERT_EQ(history.itemCount(), 2u);
        // Newest first: the key found last was recorded last.
        EXPECT_EQ(stringOf(history.itemAt(0), "key_number"), foundSecond);
        EXPECT_EQ(stringOf(history.itemAt(1), "key_number"), foundFirst);
        if (backupOld) {
            EXPECT_EQ(dir.backups().size(), 2u);
            for (std::size_t i = 0; i < 2; ++i) {
                const XmlRpcValue record = history.itemAt(i);
                EXPECT_EQ(readFile(dir / ("backup/" + *stringOf(record, "filename"))),
                          documents.at(*stringOf(record, "key_number")));
            }
        } else {
            EXPECT_TRUE(dir.backups().empty());
            EXPECT_FALSE(history.itemAt(0).hasMember("filename"));
            EXPECT_FALSE(history.itemAt(1).hasMember("filename"));
        }
        // The handlers hear of the first key replaced, as they always did.
        EXPECT_EQ(dir.handlerCalls().back(), dir.path() +
                                                 "|install|--id|TRV.00000003.0001|--product|"
                                                 "tarvo-win|--replace|" +
                                                 foundFirst);
        Repository reopened(dir.path(), true);
        ASSERT_EQ(reopened.keys().size(), 1u);
        EXPECT_EQ(reopened.findByProduct("tarvo-win")->keyId(), "TRV.00000003.0001");
    }
}

// A key file that is there but cannot be read now is no missing key: taken
// for one, a change would go on with what its registry entry alone says.
TEST(RepositoryLoad, KeyFileThatCannotBeReadFailsTheLoad) {
    RepositoryDirectory dir;
    dir.storeKey("keyWin00001", propertyKey("TRV.00000001.0001", "tarvo-win"));
    { Repository first(dir.path(), true); }
    Repository repository(dir.path(), true);
    const std::string before = dir.registryText();
    // The reads of the remove: registry.xml (the text and its end), then the
    // key file.
    test_support::SystemCallFaults faults({test_support::CallClass::Read, 3, EIO});
    try {
        repository.remove("TRV.00000001.0001", true);
        ADD_FAILURE() << "removed without reading the key";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.path, dir / "keys/keyWin00001");
        EXPECT_EQ(e.errorNumber, EIO);
    }
    ASSERT_TRUE(faults.injected());
    EXPECT_EQ(faults.injected()->path, dir / "keys/keyWin00001");
    EXPECT_EQ(dir.registryText(), before);
    EXPECT_EQ(dir.storedKeys(), std::vector<std::string>{"keyWin00001"});
}

// A replacing install whose record a killed command left, in each state it
// can be found in: the next command (here an opening, which must take the
// exclusive lock for it) undoes the change when registry.xml is the old
// one and finishes it when it is the new one, byte for byte.
class RepositoryRecovery : public ::testing::Test {
  protected:
    void SetUp() override {
        boost::filesystem::remove(dir_ / "restart/recorder");
        {
            Repository repository(dir_.path(), true);
            // An earlier copy of the new key, removed with a backup that the
            // install purges again; its instance file stays until then.
            repository.install(multipleKey("MUL.0001", "0002", "zur-win"), true, "inst-old");
            repository.remove("MUL.0001.0002", true);
            repository.install(multipleKey("MUL.0001", "0001", "zur-win"), true, "inst-a");
        }
        before_ = snapshotTree(dir_.path());
        {
            Repository repository(dir_.path(), true);
            repository.install(multipleKey("MUL.0001", "0002", "zur-win"), true, "inst-b");
        }
        after_ = snapshotTree(dir_.path());

        oldKey_ = onlyFileIn(before_, "keys/", {});
        newKey_ = onlyFileIn(after_, "keys/", {});
        purged_ = onlyFileIn(before_, "backup/", after_);
        backup_ = onlyFileIn(after_, "backup/", before_);
        intent_.commit = kelmar::key::digestOf(after_.at("registry.xml"));
        intent_.registryDraft = kRegistryDraft;
        intent_.creations = {newKey_, backup_};
        intent_.moves = {{oldKey_, backup_}};
        intent_.finish = {
            {ChangeIntent::FinishStep::Kind::kDelete, purged_, ""},
            {ChangeIntent::FinishStep::Kind::kWriteInstance, "instances/MUL.0001.0002", "inst-b",
             kInstanceDraft},
        };
    }

    // The one file of `folder` in `tree` that is not in `other`.
    static std::string onlyFileIn(const Tree& tree, const std::string& folder, const Tree& other) {
        std::vector<std::string> found;
        for (const auto& entry : tree) {
            if (entry.first.compare(0, folder.size(), folder) == 0 &&
                entry.first.size() > folder.size() && other.count(entry.first) == 0) {
                found.push_back(entry.first);
            }
        }
        EXPECT_EQ(found.size(), 1u) << folder;
        return found.empty() ? std::string() : found[0];
    }

    Tree withRecord(Tree tree) const {
        tree["lock/intent"] = formatIntent(intent_);
        return tree;
    }

    static constexpr const char* kRegistryDraft = "registryAb12Cd34";
    static constexpr const char* kInstanceDraft = "instances/.instanceAb12Cd34";

    RepositoryDirectory dir_;
    Tree before_;
    Tree after_;
    std::string oldKey_;  // "keys/...", each
    std::string newKey_;
    std::string purged_;  // "backup/..."
    std::string backup_;
    ChangeIntent intent_;
};

TEST_F(RepositoryRecovery, RollsBackBeforeTheCommitAndForwardAfterIt) {
    struct Case {
        const char* label;
        std::function<Tree()> left;
        bool finished;
    } cases[] = {
        {"the record alone", [&] { return withRecord(before_); }, false},
        {"the new key file half written",
         [&] {
             Tree tree = withRecord(before_);
             tree[newKey_] = after_.at(newKey_).substr(0, 20);
             return tree;
         },
         false},
        {"the backup name reserved",
         [&] {
             Tree tree = withRecord(before_);
             tree[newKey_] = after_.at(newKey_);
             tree[backup_] = "";
             return tree;
         },
         false},
        {"the old key moved, with the registry draft half written",
         [&] {
             Tree tree = withRecord(before_);
             tree[newKey_] = after_.at(newKey_);
             tree[backup_] = before_.at(oldKey_);
             tree.erase(oldKey_);
             tree[kRegistryDraft] = after_.at("registry.xml").substr(0, 100);
             return tree;
         },
         false},
        {"the old key under both names, as a power loss can leave a move",
         [&] {
             Tree tree = withRecord(before_);
             tree[newKey_] = after_.at(newKey_);
             tree[backup_] = before_.at(oldKey_);
             return tree;
         },
         false},
        {"the commit, nothing after it",
         [&] {
             Tree tree = withRecord(after_);
             tree[purged_] = before_.at(purged_);
             tree["instances/MUL.0001.0002"] = before_.at("instances/MUL.0001.0002");
             return tree;
         },
         true},
        {"the commit and the purge, the instance file's draft half written",
         [&] {
             Tree tree = withRecord(after_);
             tree["instances/MUL.0001.0002"] = before_.at("instances/MUL.0001.0002");
             tree[kInstanceDraft] = "in";
             return tree;
         },
         true},
        {"every step, the record not yet deleted", [&] { return withRecord(after_); }, true},
    };
    ASSERT_NE(before_, after_);
    for (const Case& c : cases) {
        const Tree left = c.left();
        ASSERT_NE(left, before_) << c.label;
        ASSERT_NE(left, after_) << c.label;
        restoreTree(left, dir_.path());
        EXPECT_NO_THROW(Repository(dir_.path(), true)) << c.label;
        EXPECT_EQ(snapshotTree(dir_.path()), c.finished ? after_ : before_) << c.label;
    }
}

// Recovery deletes the temporary files the record names and nothing else: a
// dated copy of the registry that someone keeps beside it has a temporary
// file's shape (eight letters or digits), and so may a file no change of
// this one left.
TEST_F(RepositoryRecovery, DeletesOnlyTheTemporaryFilesTheRecordNames) {
    const Tree kept = {{"registry20250101", "an operator's copy"},
                       {"registryZz98Yy76", "not this change's"},
                       {"instances/.instanceZz98Yy76", "not this change's"}};
    struct Case {
        const char* label;
        bool record;
        bool committed;
    } cases[] = {
        {"undone", true, false},
        {"finished", true, true},
        {"no record", false, true},
    };
    for (const Case& c : cases) {
        Tree left = c.committed ? after_ : before_;
        if (c.record) {
            left = withRecord(left);
            left[kRegistryDraft] = "half a registry";
            left[kInstanceDraft] = "in";
        }
        left.insert(kept.begin(), kept.end());
        restoreTree(left, dir_.path());
        EXPECT_NO_THROW(recoverChange(dir_.path())) << c.label;
        Tree expected = c.committed ? after_ : before_;
        expected.insert(kept.begin(), kept.end());
        EXPECT_EQ(snapshotTree(dir_.path()), expected) << c.label;
    }
}

// A writing command that comes first recovers the same way before it makes
// its own change.
TEST_F(RepositoryRecovery, AWritingCommandRecoversFirst) {
    Tree left = withRecord(before_);
    left[newKey_] = after_.at(newKey_);
    left[backup_] = before_.at(oldKey_);
    left.erase(oldKey_);
    // The read-only load of the constructor recovers already; so that the
    // install meets the record itself, it is put back after the opening.
    Repository repository(dir_.path(), true);
    restoreTree(left, dir_.path());
    repository.install(propertyKey("ZUR.00000005.0001", "zur-unix"), true, "");
    Repository reopened(dir_.path(), true);
    ASSERT_EQ(reopened.keys().size(), 2u);
    EXPECT_EQ(reopened.keys()[reopened.findById("MUL.0001.0001")]->instanceId, "inst-a");
    EXPECT_EQ(snapshotTree(dir_.path()).count(newKey_), 0u);
    EXPECT_EQ(snapshotTree(dir_.path()).count("lock/intent"), 0u);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
