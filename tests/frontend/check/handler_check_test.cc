// The handler part of the health check: entries that the commands skip
// because another user could have changed them are reported as such (and
// only as such), beside the sound handlers that are not reported at all.

#include "frontend/check/handler_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

namespace kind = check::kind;

// A repository folder whose "restart" folder holds one sound handler; every
// folder is only its owner's to change, whatever the umask.
class Site {
  public:
    // Each folder is set to 0755 after creation, so a umask that allowed group write cannot make
    // the sound handler unsafe. The handler is an executable shell script that exits 0.
    Site() {
        for (const std::string& folder : {repository(), restart()}) {
            test_support::makeDirectories(folder);
            ::chmod(folder.c_str(), 0755);
        }
        test_support::writeFile(restart() + "/sound", "#!/bin/sh\nexit 0\n", 0755);
    }
    std::string repository() const { return scratch_ / "repository"; }
    std::string restart() const { return repository() + "/restart"; }
    std::string outside() const { return scratch_ / "outside"; }

    // Runs the handler check over this site's repository. The sound handler adds no problem, so
    // whatever comes back is the case's own entry.
    check::Problems check() const {
        check::Problems problems;
        check::checkHandlers(repository(), problems);
        return problems;
    }

  private:
    test_support::ScratchDirectory scratch_;
};

// Each case adds one entry to a fresh Site and expects exactly one kHandlerUnsafe problem naming
// that entry, with the whole advice text.
TEST(HandlerCheck, HandlersAnotherUserCouldChangeAreReported) {
    struct Case {
        const char* what;
        std::function<std::string(const Site&)> arrange;  // the entry it makes
        std::function<std::string(const Site&)> because;  // the reason given
    };
    const std::vector<Case> cases = {
        {"group may write the program",
         [](const Site& s) {
             test_support::writeFile(s.restart() + "/shared", "#!/bin/sh\n", 0775);
             return s.restart() + "/shared";
         },
         [](const Site& s) { return s.restart() + "/shared can be written by its group"; }},
        // Not executable either: a program that is not run is reported for
        // that alone.
        {"everybody may write a file that cannot run",
         [](const Site& s) {
             test_support::writeFile(s.restart() + "/open", "text", 0666);
             return s.restart() + "/open";
         },
         [](const Site& s) { return s.restart() + "/open can be written by every user"; }},
        {"a link to a program in a folder everybody may write",
         [](const Site& s) {
             // Mode 01777 is world-writable with the sticky bit. The reason names the folder of
             // the link's target, not the link or the restart folder.
             test_support::makeDirectories(s.outside());
             ::chmod(s.outside().c_str(), 01777);
             test_support::writeFile(s.outside() + "/program", "#!/bin/sh\n", 0755);
             test_support::makeSymlink(s.outside() + "/program", s.restart() + "/linked");
             return s.restart() + "/linked";
         },
         [](const Site& s) {
             return "the folder " + s.outside() + " can be written by every user";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Site per case keeps earlier cases' entries from adding problems.
        Site site;
        const std::string entry = c.arrange(site);
        const check::Problems problems = site.check();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].kind, kind::kHandlerUnsafe);
        EXPECT_EQ(problems[0].path, entry);
        // The text is the entry, then the case's reason, then the fixed advice to chown to root
        // and chmod go-w.
        EXPECT_EQ(problems[0].text, "The product handler " + entry + " is not run, because " +
                                        c.because(site) +
                                        ", and a handler runs as root only when no other user "
                                        "can change it: give the file and its folders to root "
                                        "(chown root) and take write access from group and "
                                        "others (chmod go-w).");
    }
}

// The whole folder is the handlers' way: every entry is reported.
TEST(HandlerCheck, AHandlerFolderOthersMayWriteMakesEveryEntryUnsafe) {
    // With the restart folder at 0777, both the sound handler and the second one are reported for
    // the folder alone.
    Site site;
    test_support::writeFile(site.restart() + "/second", "#!/bin/sh\n", 0755);
    ::chmod(site.restart().c_str(), 0777);
    const check::Problems problems = site.check();
    std::vector<std::string> paths;
    for (const check::Problem& problem : problems) {
        EXPECT_EQ(problem.kind, kind::kHandlerUnsafe);
        EXPECT_NE(problem.text.find("the folder " + site.restart() +
                                    " can be written by every "
                                    "user"),
                  std::string::npos)
            << problem.text;
        paths.push_back(problem.path);
    }
    // Sorted because the test does not rely on the order in which the check reports entries.
    std::sort(paths.begin(), paths.end());
    // Exactly these two paths: no extra problem for the folder itself.
    EXPECT_EQ(paths,
              (std::vector<std::string>{site.restart() + "/second", site.restart() + "/sound"}));
}

// Handing a file to another user with chown needs root, so the test is skipped otherwise.
TEST(HandlerCheck, ProgramOfAnotherUserIsReported) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    Site site;
    const std::string entry = site.restart() + "/theirs";
    test_support::writeFile(entry, "#!/bin/sh\n", 0755);
    // Uid 65534 becomes the owner; a gid of -1 leaves the group as it was.
    ASSERT_EQ(::chown(entry.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    const check::Problems problems = site.check();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, kind::kHandlerUnsafe);
    EXPECT_EQ(problems[0].path, entry);
    // Only the start of the reason is checked, not which user name follows it.
    EXPECT_NE(problems[0].text.find(entry + " belongs to user "), std::string::npos)
        << problems[0].text;
}

}  // namespace
