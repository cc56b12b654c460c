#include "handlers/handler_trust.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

using test_support::ScratchDirectory;

// A handler folder and a folder of programs beside it, both only the
// owner's to change, whatever the umask; a handler "h" in the handler folder.
class Layout {
  public:
    Layout() {
        for (const std::string& folder : {base, restart, programs}) {
            test_support::makeDirectories(folder);
            ::chmod(folder.c_str(), 0755);
        }
        writeProgram(restart + "/h");
    }

    void writeProgram(const std::string& path) const {
        test_support::writeFile(path, "#!/bin/sh\nexit 0\n", 0755);
        ::chmod(path.c_str(), 0755);
    }
    void link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
    }
    void mode(const std::string& path, mode_t mode) const {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    void owner(const std::string& path, uid_t uid) const {
        ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
    }

    ScratchDirectory scratch;
    const std::string base = scratch / "site";
    const std::string restart = base + "/restart";
    const std::string programs = base + "/programs";
};

uid_t nobody() {
    const struct passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

// What makes an entry one that another user could have changed, and what
// does not; each case names the entry it asks about ("h" unless it makes
// another) and the reason expected, in terms of the layout.
struct Case {
    const char* what;
    std::function<void(Layout&)> arrange;
    std::string entry;  // in the handler folder
    std::function<std::string(const Layout&)> reason;
};

std::string none(const Layout&) {
    return std::string();
}

void expectReasons(const std::vector<Case>& cases, uid_t runningUser) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout;
        c.arrange(layout);
        EXPECT_EQ(untrustedHandlerReason(layout.restart + "/" + c.entry, runningUser),
                  c.reason(layout));
    }
}

TEST(HandlerTrust, WritableFilesAndFoldersOnTheWayAreRefused) {
    const std::vector<Case> cases = {
        {"a program of the running user's, in its folder", [](Layout&) {}, "h", none},
        {"group may write the program", [](Layout& l) { l.mode(l.restart + "/h", 0775); }, "h",
         [](const Layout& l) { return l.restart + "/h can be written by its group"; }},
        {"everybody may write the program", [](Layout& l) { l.mode(l.restart + "/h", 0757); }, "h",
         [](const Layout& l) { return l.restart + "/h can be written by every user"; }},
        {"group may write the handler folder", [](Layout& l) { l.mode(l.restart, 0775); }, "h",
         [](const Layout& l) {
             return "the folder " + l.restart + " can be written by its group";
         }},
        // Others may not rename the program away, but may add one under a
        // name that is not there yet: the folder must be only root's.
        {"handler folder with the sticky bit", [](Layout& l) { l.mode(l.restart, 01777); }, "h",
         [](const Layout& l) {
             return "the folder " + l.restart + " can be written by every user";
         }},
        {"everybody may write a folder above", [](Layout& l) { l.mode(l.base, 0777); }, "h",
         [](const Layout& l) { return "the folder " + l.base + " can be written by every user"; }},
        {"a folder above with the sticky bit", [](Layout& l) { l.mode(l.base, 01777); }, "h", none},
        {"a link to a sound program",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             l.link(l.programs + "/p", l.restart + "/to-p");
         },
         "to-p", none},
        {"a link to a program in a folder group may write",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             l.mode(l.programs, 0775);
             l.link(l.programs + "/p", l.restart + "/to-p");
         },
         "to-p",
         [](const Layout& l) {
             return "the folder " + l.programs + " can be written by its group";
         }},
        {"a relative link to a program that everybody may write",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             l.mode(l.programs + "/p", 0777);
             l.link("../programs/./p", l.restart + "/to-p");
         },
         "to-p", [](const Layout& l) { return l.programs + "/p can be written by every user"; }},
        // Each link on the way is as good as the folder holding it.
        {"a chain of links through a folder everybody may write",
         [](Layout& l) {
             l.writeProgram(l.restart + "/p");
             l.link(l.restart + "/p", l.programs + "/hop");
             l.link(l.programs + "/hop", l.restart + "/to-hop");
             l.mode(l.programs, 0777);
         },
         "to-hop",
         [](const Layout& l) {
             return "the folder " + l.programs + " can be written by every user";
         }},
        // The folder is reached through a link: its real path is checked.
        {"a link through a linked folder",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             l.mode(l.programs + "/p", 0775);
             l.link(l.programs, l.base + "/linked");
             l.link(l.base + "/linked/p", l.restart + "/to-p");
         },
         "to-p", [](const Layout& l) { return l.programs + "/p can be written by its group"; }},
        // Whoever may write the folder holding a linked folder on the way
        // may point it elsewhere.
        {"a link through a folder linked from a folder everybody may write",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             test_support::makeDirectories(l.base + "/open");
             l.mode(l.base + "/open", 0777);
             l.link(l.programs, l.base + "/open/linked");
             l.link(l.base + "/open/linked/p", l.restart + "/to-p");
         },
         "to-p",
         [](const Layout& l) {
             return "the folder " + l.base + "/open can be written by every user";
         }},
        {"a relative link up and down again",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             l.link("../../site/programs/../programs/p", l.restart + "/to-p");
         },
         "to-p", none},
        // Nothing runs, so nothing is refused: the run fails as before.
        {"a link that leads nowhere",
         [](Layout& l) { l.link(l.programs + "/gone", l.restart + "/to-gone"); }, "to-gone", none},
        {"a link into a folder that is not there",
         [](Layout& l) { l.link(l.base + "/none/p", l.restart + "/to-none"); }, "to-none", none},
        {"an entry that is not there", [](Layout&) {}, "missing", none},
        {"a folder that nobody else may write",
         [](Layout& l) {
             test_support::makeDirectories(l.restart + "/sub");
             l.mode(l.restart + "/sub", 0755);
         },
         "sub", none},
    };
    expectReasons(cases, ::geteuid());
}

TEST(HandlerTrust, FilesAndFoldersOfOtherUsersAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    const std::string other = "belongs to user nobody";
    const std::vector<Case> cases = {
        {"the program", [](Layout& l) { l.owner(l.restart + "/h", nobody()); }, "h",
         [&](const Layout& l) { return l.restart + "/h " + other; }},
        {"the handler folder", [](Layout& l) { l.owner(l.restart, nobody()); }, "h",
         [&](const Layout& l) { return "the folder " + l.restart + " " + other; }},
        {"a folder above", [](Layout& l) { l.owner(l.base, nobody()); }, "h",
         [&](const Layout& l) { return "the folder " + l.base + " " + other; }},
        {"the program a link leads to",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             l.owner(l.programs + "/p", nobody());
             l.link(l.programs + "/p", l.restart + "/to-p");
         },
         "to-p", [&](const Layout& l) { return l.programs + "/p " + other; }},
        // In a folder with the sticky bit only the link's owner may replace
        // it.
        {"a linked folder on the way, in a sticky folder, that is nobody's",
         [](Layout& l) {
             l.writeProgram(l.programs + "/p");
             test_support::makeDirectories(l.base + "/shared");
             l.mode(l.base + "/shared", 01777);
             l.link(l.programs, l.base + "/shared/linked");
             l.owner(l.base + "/shared/linked", nobody());
             l.link(l.base + "/shared/linked/p", l.restart + "/to-p");
         },
         "to-p", [&](const Layout& l) { return l.base + "/shared/linked " + other; }},
        // A link cannot be changed, only replaced, which its folder decides.
        {"the link itself",
         [](Layout& l) {
             l.link(l.restart + "/h", l.restart + "/to-h");
             l.owner(l.restart + "/to-h", nobody());
         },
         "to-h", none},
    };
    expectReasons(cases, 0);
}

// A command run by another user than root runs the programs of that user.
TEST(HandlerTrust, TheRunningUsersOwnFilesAreTrusted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    Layout layout;
    for (const std::string& path : {layout.base, layout.restart, layout.restart + "/h"}) {
        layout.owner(path, nobody());
    }
    const std::string entry = layout.restart + "/h";
    EXPECT_EQ(untrustedHandlerReason(entry, nobody()), "");
    EXPECT_EQ(untrustedHandlerReason(entry, 0),
              "the folder " + layout.base + " belongs to user nobody");
}

}  // namespace
}  // namespace key
}  // namespace kelmar
