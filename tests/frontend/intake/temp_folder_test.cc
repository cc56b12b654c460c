#include "frontend/intake/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/intake/intake_fixtures.h"
#include "runtime/system_error.h"
#include "runtime/termination_cleanup.h"

namespace {

using namespace intake_test;

class TempFolderTest : public ScratchTest {
  protected:
    // A folder tree with a folder that its owner may not change.
    std::string makeTree() {
        const std::string root = tmp() + "/{tree}";
        EXPECT_EQ(::mkdir(root.c_str(), 0700), 0);
        EXPECT_EQ(::mkdir((root + "/locked").c_str(), 0700), 0);
        writeFile(root + "/locked/key.xml", kXmlKey);
        writeFile(root + "/top", "x");
        EXPECT_EQ(::chmod((root + "/locked").c_str(), 0500), 0);
        return root;
    }
};

TEST_F(TempFolderTest, RemoveDirWithForceOpensUpLockedFolders) {
    RunTime::removeDir(makeTree(), true);
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(TempFolderTest, RemoveDirRemovesLinksButNotTheirTargets) {
    const std::string root = tmp() + "/{links}";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    writeFile(workFile("precious"), "keep");
    ASSERT_EQ(::symlink(work().c_str(), (root + "/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink(workFile("precious").c_str(), (root + "/to-file").c_str()), 0);
    RunTime::removeDir(root, true);
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    EXPECT_EQ(readFile(workFile("precious")), "keep");
}

TEST_F(TempFolderTest, RemoveDirOfMissingFolderIsASystemError) {
    try {
        RunTime::removeDir(tmp() + "/absent", true);
        FAIL() << "no exception";
    } catch (const VFileNotFoundException& e) {
        EXPECT_EQ(e.context().front().label, "removeDir");
        EXPECT_THAT(e.message(), ::testing::HasSubstr(tmp() + "/absent"));
    }
}

TEST_F(TempFolderTest, TemporaryFolderRemovesOnScopeExit) {
    { RunTime::TemporaryFolder folder(makeTree()); }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(TempFolderTest, TemporaryFolderRemovesWhileUnwinding) {
    try {
        RunTime::TemporaryFolder folder(makeTree());
        throw vexception("failure");
    } catch (const vexception&) {
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(TempFolderTest, MovedFolderIsRemovedOnceByItsLastOwner) {
    RunTime::TemporaryFolder target;
    {
        RunTime::TemporaryFolder source(makeTree());
        target = std::move(source);
    }
    EXPECT_THAT(leftovers(), ::testing::SizeIs(1));
    target.remove();
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    EXPECT_EQ(target.path(), "");
    target.remove();  // owns nothing any more
}

TEST_F(TempFolderTest, OwnedFolderIsRegisteredForRemovalOnTermination) {
    const std::string root = makeTree();
    RunTime::TemporaryFolder target;
    {
        RunTime::TemporaryFolder source(root);
        EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::Contains(root));
        target = std::move(source);
    }
    EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::ElementsAre(root))
        << "registered once, by the folder's last owner";
    target.remove();
    EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::IsEmpty());

    { RunTime::TemporaryFolder scoped(makeTree()); }
    EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::IsEmpty());
}

TEST_F(TempFolderTest, TemporaryDirectoryComesFromTmpdir) {
    EXPECT_EQ(RunTime::temporaryDirectory(), tmp());
    ::setenv("TMPDIR", (tmp() + "//").c_str(), 1);
    EXPECT_EQ(RunTime::temporaryDirectory(), tmp());
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(RunTime::temporaryDirectory(), "/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(RunTime::temporaryDirectory(), "/tmp");
}

}  // namespace
