#include "repository/pending_file_changes.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

class PendingFileChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.makeDirectory("keys");
        dir_.makeDirectory("backup");
        writeFile(dir_ / "keys/a", "A");
        writeFile(dir_ / "keys/b", "B");
    }
    // Moves keys/<name> into backup/<name> and records the move.
    void move(const std::string& name) {
        ASSERT_EQ(
            std::rename((dir_ / ("keys/" + name)).c_str(), (dir_ / ("backup/" + name)).c_str()), 0);
        changes_.moved(dir_ / ("keys/" + name), dir_ / ("backup/" + name));
    }
    ScratchDirectory dir_;
    PendingFileChanges changes_;
};

TEST_F(PendingFileChangesTest, RollbackPutsMovedFilesBackAndDeletesNothing) {
    move("a");
    changes_.deleteLater(dir_ / "keys/b");
    changes_.rollback();

    EXPECT_EQ(readFile(dir_ / "keys/a"), "A");
    EXPECT_EQ(readFile(dir_ / "keys/b"), "B");
    EXPECT_FALSE(test_support::exists(dir_ / "backup/a"));
    EXPECT_TRUE(changes_.empty());
    // Nothing is left to happen at a later commit.
    changes_.commit();
    EXPECT_EQ(readFile(dir_ / "keys/b"), "B");
}

// The same file moved twice (keys -> backup -> elsewhere) comes back only
// when the moves are undone newest first.
TEST_F(PendingFileChangesTest, RollbackUndoesChainedMovesNewestFirst) {
    move("a");
    ASSERT_EQ(std::rename((dir_ / "backup/a").c_str(), (dir_ / "backup/a2").c_str()), 0);
    changes_.moved(dir_ / "backup/a", dir_ / "backup/a2");
    changes_.rollback();
    EXPECT_EQ(readFile(dir_ / "keys/a"), "A");
    EXPECT_FALSE(test_support::exists(dir_ / "backup/a2"));
}

TEST_F(PendingFileChangesTest, CommitDeletesAndKeepsTheMoves) {
    move("a");
    changes_.deleteLater(dir_ / "keys/b");
    changes_.deleteLater(dir_ / "keys/never-there");
    EXPECT_EQ(readFile(dir_ / "keys/b"), "B");  // not before the commit
    changes_.commit();

    EXPECT_FALSE(test_support::exists(dir_ / "keys/b"));
    EXPECT_EQ(readFile(dir_ / "backup/a"), "A");
    EXPECT_TRUE(changes_.empty());
    changes_.rollback();  // a commit cannot be undone
    EXPECT_EQ(readFile(dir_ / "backup/a"), "A");
}

}  // namespace
}  // namespace key
}  // namespace kelmar
