/*
 * Tests removeDir, TemporaryFolder and temporaryDirectory against real folders under the scratch
 * directory. They cover forced removal of read-only folders, removing links without following
 * them, removal at scope exit, during unwinding and by the last owner after a move, and
 * registration for removal at termination while a folder is owned. Further tests move or replace
 * the created folder, before or after it is opened, and check that extraction writes only into the
 * folder that was made and that removal never reaches what took its name. The last test runs only
 * as root and checks which owners and modes of the temporary directory make folder creation refuse
 * with the label "makeDir".
 */
#include "frontend/intake/temp_folder.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "frontend/intake/archive.h"
#include "frontend/intake/archive_driver.h"
#include "frontend/intake/intake_fixtures.h"
#include "runtime/file_io.h"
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
        // With mode 0500 the owner may not unlink entries of locked, so key.xml can only go if the
        // forced removal first regains write permission.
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
    // One link points to the whole work folder and one to a file in it; only the links may be
    // removed.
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

// The destructor runs while the exception unwinds, and the tree is gone by the time it is caught.
TEST_F(TempFolderTest, TemporaryFolderRemovesWhileUnwinding) {
    try {
        RunTime::TemporaryFolder folder(makeTree());
        throw vexception("failure");
    } catch (const vexception&) {
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// After the move, source owns nothing, so leaving its scope leaves the tree in place (one
// leftover). After remove, target's path is empty and a second remove does nothing.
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

// Registration follows ownership: the moved folder appears in the list once, and an explicit
// remove or the scoped folder's destructor leaves the list empty.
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

// tmp() is the temporary directory at the start. Trailing slashes of TMPDIR are dropped, and an
// empty or unset TMPDIR falls back to /tmp.
TEST_F(TempFolderTest, TemporaryDirectoryComesFromTmpdir) {
    EXPECT_EQ(RunTime::temporaryDirectory(), tmp());
    ::setenv("TMPDIR", (tmp() + "//").c_str(), 1);
    EXPECT_EQ(RunTime::temporaryDirectory(), tmp());
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(RunTime::temporaryDirectory(), "/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(RunTime::temporaryDirectory(), "/tmp");
}

// --- a folder swapped after it was made ----------------------------------------------

// Another user who may rename entries of the temporary directory moves the
// new folder away and puts something of theirs under its name: a link to a
// folder of their choice, or a folder of their own. Neither the extraction
// nor the removal may reach it; the folder that was made is the one used.
TEST_F(TempFolderTest, FolderSwappedAfterCreationIsNeitherWrittenNorRemovedThrough) {
    const struct {
        const char* name;
        std::function<void(const std::string& at, const std::string& target)> swapIn;
    } swaps[] = {
        {"link to another folder",
         [](const std::string& at, const std::string& target) {
             ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
         }},
        {"another folder",
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(::mkdir(at.c_str(), 0777), 0);
             writeFile(at + "/precious", "theirs");
         }},
    };
    const std::string archive = workFile("key.tar");
    writeArchive(archive, Kind::Tar, {file("key.xml", kXmlKey)});
    for (const auto& c : swaps) {
        SCOPED_TRACE(c.name);
        const std::string target = workFile("target");
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        writeFile(target + "/precious", "keep");
        const std::string moved = workFile("moved");

        // The folder is made as tmp()/{swapped} and holds an open descriptor of it, which the
        // rename below does not change.
        RunTime::TemporaryFolder folder = RunTime::TemporaryFolder::create(tmp(), "{swapped}");
        ASSERT_EQ(::rename(folder.path().c_str(), moved.c_str()), 0);
        c.swapIn(folder.path(), target);

        // Extraction goes through the descriptor, not the path, so key.xml lands in the folder now
        // at moved, whatever bears the old name.
        Archive::Driver(archive).extractTo(folder.descriptor());
        EXPECT_EQ(readFile(moved + "/key.xml"), kXmlKey) << "written into the folder made";
        EXPECT_THAT(listDirectory(target), ::testing::ElementsAre("precious"));

        // Removal empties only the folder it made, refuses to remove what now bears the name,
        // throws with label removeDir and still drops the registration.
        const std::string label = expectVexception(
            [&] { folder.remove(); },
            "Temporary folder '" + tmp() +
                "/{swapped}' was moved or replaced while in use; only its content was removed");
        EXPECT_EQ(label, "removeDir");
        EXPECT_THAT(listDirectory(moved), ::testing::IsEmpty()) << "its content is gone";
        EXPECT_THAT(leftovers(), ::testing::ElementsAre("{swapped}"))
            << "what bears the name stays";
        EXPECT_EQ(readFile(target + "/precious"), "keep");
        EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::IsEmpty());

        // Clears all three folders so the next swap can make target and moved again, which the
        // ASSERT on mkdir requires.
        RunTime::removeDir(tmp() + "/{swapped}", true);
        RunTime::removeDir(moved, true);
        RunTime::removeDir(target, true);
    }
}

// The window between making the folder and opening it: a link put in its
// place then is not followed, and the intake stops there.
TEST_F(TempFolderTest, FolderReplacedBeforeItIsOpenedIsRefused) {
    // Static, because the openat replacement captures nothing and reads the paths from here.
    static std::string swapFrom;
    static std::string swapTo;
    swapFrom = tmp() + "/{raced}";
    swapTo = workFile("moved");
    const std::string target = workFile("target");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    RunTime::file_io::SystemCalls calls = RunTime::file_io::defaultSystemCalls();
    calls.openat = [](int directory, const char* path, int flags, mode_t mode) {
        // Once the first swap has made swapTo exist, later opens of {raced} pass through
        // untouched, so the swap happens only once. The rename moves the made folder away and the
        // link at its old name points to it.
        if (std::string(path) == "{raced}" && ::access(swapTo.c_str(), F_OK) != 0) {
            if (::rename(swapFrom.c_str(), swapTo.c_str()) != 0 ||
                ::symlink(swapTo.c_str(), swapFrom.c_str()) != 0) {
                ADD_FAILURE() << "the swap itself failed: " << std::strerror(errno);
            }
        }
        return RunTime::file_io::defaultSystemCalls().openat(directory, path, flags, mode);
    };
    {
        RunTime::file_io::ScopedSystemCalls raced(calls);
        // create must notice that what it opened under the name is not the folder it made, and
        // throw with label makeDir.
        EXPECT_EQ(expectVexception(
                      [&] { RunTime::TemporaryFolder::create(tmp(), "{raced}"); },
                      "Temporary folder '" + swapFrom + "' was replaced before it could be used"),
                  "makeDir");
    }
    // lstat inspects the link itself rather than the folder it points to.
    struct stat status;
    ASSERT_EQ(::lstat(swapFrom.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link is left alone";
    EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::IsEmpty());
}

// --- the temporary directory -----------------------------------------------------

// A directory in which another user could rename root's folder is refused
// before anything is made in it; one that only root and its owner may
// change, or that is sticky, is used.
TEST_F(TempFolderTest, TemporaryDirectoryOthersCouldChangeIsRefused) {
    // Falls back to a fixed uid when the system has no "nobody" entry.
    const uid_t nobody = [] {
        const struct passwd* entry = ::getpwnam("nobody");
        return entry != nullptr ? entry->pw_uid : static_cast<uid_t>(65534);
    }();
    // Expected tails of the refusal message: one for a directory others may write that lacks the
    // sticky bit, one for a directory owned by another user.
    const std::string open = tmp() + "' is writable by other users and not sticky";
    const std::string owned = tmp() + "' belongs to another user";
    const struct {
        mode_t mode;
        bool byNobody;
        std::string refusal;  // after "Temporary directory '", or "" when used
    } cases[] = {
        {0700, false, ""},   {0755, false, ""},   {01777, false, ""},
        {01770, false, ""},  {0777, false, open}, {0770, false, open},
        {0722, false, open}, {0701, true, owned}, {01777, true, owned},
    };
    // chown to another user needs root, so the whole table is skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the directory to another user needs root";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.byNobody ? " owned by nobody" : ""));
        ASSERT_EQ(::chown(tmp().c_str(), c.byNobody ? nobody : 0, 0), 0);
        ASSERT_EQ(::chmod(tmp().c_str(), c.mode), 0);
        // An accepted directory gets exactly one folder, which the end of this block removes, so
        // both branches end with no leftovers.
        if (c.refusal.empty()) {
            RunTime::TemporaryFolder folder =
                Archive::makeTemporaryFolder("a.zip", Archive::randomUuid);
            EXPECT_THAT(leftovers(), ::testing::SizeIs(1));
        } else {
            EXPECT_EQ(
                expectVexception([] { Archive::makeTemporaryFolder("a.zip", Archive::randomUuid); },
                                 "Temporary directory '" + c.refusal),
                "makeDir");
        }
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    }
    // Gives the directory back to root with mode 0700 after the last case changed its owner or
    // mode.
    ASSERT_EQ(::chown(tmp().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(tmp().c_str(), 0700), 0);
}

}  // namespace
