#include "runtime/root_only_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/access_control.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

using test_support::grantUser;
using test_support::hasAccessAcl;
using test_support::nobodyGroup;
using test_support::nobodyUser;
using test_support::openErrorAs;
using test_support::permissionBits;

// keepToRoot on `path` as the test's process runs (root).
int keepToRootAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int error = RunTime::keepToRoot(fd);
    ::close(fd);
    return error;
}

class RootOnlyFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root: the files of root and of another user";
        }
        // Another user must reach the files, so that only their own mode and
        // ACL can keep that user out.
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
    }
    test_support::ScratchDirectory scratch_{"corvent-root-only"};
};

// Root's lock file as older versions or an administrator's setfacl left it:
// open to nobody before, closed after, content untouched.
TEST_F(RootOnlyFileTest, RootsFileOpenToOthersIsClosed) {
    struct Case {
        const char* what;
        mode_t mode;
        bool aclForNobody;
    };
    const Case cases[] = {
        {"mode 0644", 0644, false},
        {"mode 0666", 0666, false},
        {"mode 0600 with an ACL entry for nobody", 0600, true},
        {"mode 0640 with an ACL entry for nobody", 0640, true},
        {"mode 0604 with an ACL entry for nobody", 0604, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch_.writeFile(std::string("lock-") + c.what, "12345", c.mode);
        if (c.aclForNobody) {
            grantUser(path, nobodyUser(), 6);
        }
        ASSERT_EQ(openErrorAs(nobodyUser(), nobodyGroup(), path), 0) << "the fixture is closed";

        EXPECT_EQ(keepToRootAt(path), 0);

        EXPECT_EQ(permissionBits(path), 0600u);
        EXPECT_FALSE(hasAccessAcl(path));
        EXPECT_EQ(openErrorAs(nobodyUser(), nobodyGroup(), path), EACCES);
        EXPECT_EQ(test_support::readFile(path), "12345");
    }
}

// A file already closed to others is not changed (its change time stays);
// the file of another user, or any file when the process is not root, is
// left as it is.
TEST_F(RootOnlyFileTest, NothingChangesWhereNothingIsOpenOrTheFileIsNotRoots) {
    const std::string closed = scratch_.writeFile("closed", "", 0600);
    struct stat before {};
    ASSERT_EQ(::stat(closed.c_str(), &before), 0);
    EXPECT_EQ(keepToRootAt(closed), 0);
    struct stat after {};
    ASSERT_EQ(::stat(closed.c_str(), &after), 0);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(permissionBits(closed), 0600u);

    const std::string others = scratch_.writeFile("others", "", 0644);
    ASSERT_EQ(::chown(others.c_str(), nobodyUser(), nobodyGroup()), 0);
    grantUser(others, 0, 6);
    const mode_t granted = permissionBits(others);
    EXPECT_EQ(keepToRootAt(others), 0);
    EXPECT_EQ(permissionBits(others), granted);
    EXPECT_TRUE(hasAccessAcl(others));

    // A run as another user: root's file stays open, whoever may change it.
    const std::string roots = scratch_.writeFile("roots", "", 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(roots.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setresuid(nobodyUser(), nobodyUser(), nobodyUser()) != 0) {
            ::_exit(2);
        }
        ::_exit(RunTime::keepToRoot(fd) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(permissionBits(roots), 0666u);
}

}  // namespace
