// The health check against a repository that the real repository code
// installed keys into, broken one way at a time: each broken state must be
// reported with its kind and file, a healthy one not at all, and the check
// must leave every file as it found it.

#include "frontend/check/health_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/check/tree_snapshot.h"
#include "repository/lock_file.h"
#include "repository/registry_document.h"
#include "repository/repository.h"
#include "support/config_store.h"
#include "support/files.h"
#include "support/key_documents.h"
#include "support/repository_layout.h"

namespace {

using kelmar::key::XmlRpcValue;
using test_support::property;
namespace kind = check::kind;

const char kMainId[] = "TRV.00000001.0001";
const char kAddonId[] = "EXT.00000002.0001";
const char kMultiId[] = "MUL.00000003.0001";
// kMainId with its dots elsewhere.
const char kMainIdDotsMoved[] = "TRV.000000010.001";

// A product root with a repository holding three keys installed by the
// repository itself (a main key, an additional key, a key of a product with
// several instances and its instance file), a working handler, and a
// package manager's copy of it that the handler runner skips.
class Site {
  public:
    Site() {
        test_support::makeRepositoryLayout(repository());
        install(test_support::propertyKey(kMainId, "tarvo-win", property("lim_date", "20300620")));
        install(test_support::additionalKey(kAddonId, "ext-a"));
        install(test_support::multipleKey("MUL.00000003", "0001", "multi-p"), "inst-1");
        const kelmar::key::Repository installed(repository(), true);
        for (const auto& key : installed.keys()) {
            files_[key->keyId()] = key->origin;
        }
        write("restart/notify", "#!/bin/sh\nexit 0\n", 0755);
        write("restart/notify.dpkg-old", "left by an upgrade", 0644);
        test_support::makeSymlink("nowhere", path("restart/notify~"));
    }

    const std::string& root() const { return product_.root(); }
    std::string repository() const { return product_.path("admin/repository"); }
    std::string path(const std::string& relative) const { return repository() + "/" + relative; }
    // "keys/<name>" of the installed key `id`.
    std::string keyFile(const std::string& id) const { return "keys/" + files_.at(id); }

    void install(const std::string& document, const std::string& instance = "") const {
        kelmar::key::Repository(repository(), true).install(document, true, instance);
    }
    void write(const std::string& relative, const std::string& bytes, mode_t mode = 0644) const {
        test_support::writeFile(path(relative), bytes, mode);
    }
    void remove(const std::string& relative) const { test_support::removeTree(path(relative)); }
    void link(const std::string& target, const std::string& relative) const {
        ASSERT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0) << relative;
    }
    void makeDirectory(const std::string& relative) const {
        test_support::makeDirectories(path(relative));
    }

    // Changes "registry.xml" through the document model, so the file stays
    // one the repository could have written.
    void editRegistry(const std::function<void(XmlRpcValue& active)>& edit) const {
        const std::string file = path("registry.xml");
        XmlRpcValue root = kelmar::key::parseRegistry(test_support::readFile(file), file);
        XmlRpcValue active = root.member("active");
        edit(active);
        root.setMember("active", active);
        test_support::writeFile(file, kelmar::key::serializeRegistry(root));
    }
    void setEntryMember(const std::string& id, const char* name, const std::string& value) const {
        editRegistry([&](XmlRpcValue& active) {
            active.member(id).setMember(name, XmlRpcValue::newString(value));
        });
    }
    void addEntry(const std::string& id, const std::map<std::string, std::string>& members) const {
        editRegistry([&](XmlRpcValue& active) {
            XmlRpcValue entry = XmlRpcValue::newStruct();
            for (const auto& [name, value] : members) {
                entry.setMember(name, XmlRpcValue::newString(value));
            }
            active.setMember(id, entry);
        });
    }
    void dropEntry(const std::string& id) const {
        editRegistry([&](XmlRpcValue& active) {
            XmlRpcValue kept = XmlRpcValue::newStruct();
            for (std::size_t i = 0; i < active.memberCount(); ++i) {
                const auto member = active.memberAt(i);
                if (member.first != id) {
                    kept.setMember(member.first, member.second);
                }
            }
            active = kept;
        });
    }

  private:
    test_support::ScratchProduct product_;
    std::map<std::string, std::string> files_;
};

check::CheckOptions quickOptions() {
    check::CheckOptions options;
    options.today = kelmar::key::Date(2030, 6, 15);
    options.lockWait = std::chrono::milliseconds(100);
    return options;
}

std::vector<std::string> kindsOf(const check::Problems& problems) {
    std::vector<std::string> kinds;
    for (const check::Problem& problem : problems) {
        kinds.push_back(problem.kind);
    }
    return kinds;
}

std::string describe(const check::Problems& problems) {
    std::string text;
    for (const check::Problem& problem : problems) {
        text += "\n  " + problem.kind + " [" + problem.path + "] " + problem.text;
    }
    return text;
}

TEST(HealthCheck, AnInstalledRepositoryIsHealthyAndStaysUntouched) {
    Site site;
    const check_test::TreeSnapshot before = check_test::snapshotTree(site.repository());
    const check::HealthReport report = check::checkInstallation(quickOptions());
    EXPECT_TRUE(report.healthy()) << describe(report.problems);
    EXPECT_EQ(report.repository, site.repository());
    EXPECT_TRUE(report.notes.empty());
    EXPECT_EQ(check_test::changedPaths(before, check_test::snapshotTree(site.repository())), "");
}

TEST(HealthCheck, AFreshRepositoryWithoutRegistryOrInstancesIsHealthy) {
    test_support::ScratchProduct product;
    const std::string repository = product.path("admin/repository");
    test_support::makeRepositoryLayout(repository);
    const check_test::TreeSnapshot before = check_test::snapshotTree(repository);
    const check::HealthReport report = check::checkInstallation(quickOptions());
    EXPECT_TRUE(report.healthy()) << describe(report.problems);
    // Neither "instances", "registry.xml" nor the lock file appears.
    EXPECT_EQ(check_test::changedPaths(before, check_test::snapshotTree(repository)), "");
}

struct BrokenState {
    const char* name;
    std::function<void(const Site&)> breakIt;
    std::vector<std::string> kinds;  // in report order
    // The first problem's path, relative to the repository ("" for the
    // repository itself), and a piece of its text.
    std::function<std::string(const Site&)> path;
    std::string text;
};

// Test names and failure messages show the state's name, not its bytes.
void PrintTo(const BrokenState& state, std::ostream* out) {
    *out << state.name;
}

std::function<std::string(const Site&)> at(const std::string& relative) {
    return [relative](const Site&) { return relative; };
}
std::function<std::string(const Site&)> keyFileOf(const std::string& id) {
    return [id](const Site& site) { return site.keyFile(id); };
}
// Of two stored keys, the one whose file name sorts later: the check reads
// "keys" in name order and reports a pair with the later key.
std::function<std::string(const Site&)> laterOf(std::function<std::string(const Site&)> first,
                                                std::function<std::string(const Site&)> second) {
    return [first, second](const Site& site) { return std::max(first(site), second(site)); };
}

const BrokenState kBrokenStates[] = {
    {"InfoWithoutMagic",
     [](const Site& s) { s.write("info", "qv-key-repository-2.0\n"); },
     {kind::kInfo},
     at("info"),
     "does not begin with the line qv-key-repository-1.0"},
    {"InfoMissing",
     [](const Site& s) { s.remove("info"); },
     {kind::kInfo},
     at("info"),
     "cannot be read (No such file or directory)"},
    {"InfoShort",
     [](const Site& s) { s.write("info", "qv-key-repository-1.0"); },
     {kind::kInfo},
     at("info"),
     "does not begin with the line"},
    {"InfoIsAFifo",
     [](const Site& s) {
         s.remove("info");
         ASSERT_EQ(::mkfifo(s.path("info").c_str(), 0600), 0);
     },
     {kind::kInfo},
     at("info"),
     "cannot be read (Invalid argument)"},
    {"KeysFolderMissing",
     [](const Site& s) { s.remove("keys"); },
     {kind::kFolder},
     at("keys"),
     "is missing: create it"},
    {"BackupFolderMissing",
     [](const Site& s) { s.remove("backup"); },
     {kind::kFolder},
     at("backup"),
     "is missing"},
    {"LockFolderMissing",
     [](const Site& s) { s.remove("lock"); },
     {kind::kFolder},
     at("lock"),
     "is missing"},
    {"RestartFolderMissing",
     [](const Site& s) { s.remove("restart"); },
     {kind::kFolder},
     at("restart"),
     "is missing"},
    {"InstancesIsAFile",
     [](const Site& s) {
         s.remove("instances");
         s.write("instances", "");
     },
     {kind::kFolder},
     at("instances"),
     "is not a folder"},
    {"LockFileIsALink",
     [](const Site& s) {
         s.remove("lock/repository");
         s.link("/etc/passwd", "lock/repository");
     },
     {kind::kLockFile},
     at("lock/repository"),
     "is a symbolic link"},
    {"LockFileHasTwoNames",
     [](const Site& s) {
         ASSERT_EQ(::link(s.path("lock/repository").c_str(), s.path("lock/other").c_str()), 0);
     },
     {kind::kLockFile},
     at("lock/repository"),
     "has other names"},
    {"LockFileIsAFifo",
     [](const Site& s) {
         s.remove("lock/repository");
         ASSERT_EQ(::mkfifo(s.path("lock/repository").c_str(), 0600), 0);
     },
     {kind::kLockFile},
     at("lock/repository"),
     "is not a regular file"},
    {"InterruptedChange",
     [](const Site& s) { s.write("lock/intent", "corvent-change 1\nend\n"); },
     {kind::kInterruptedChange},
     at("lock/intent"),
     "finishes or undoes it"},
    // The temporary files a record names are the killed change's; the next
    // change deletes them (a name of the same shape without a record is no
    // problem: LookalikesAndSkippedHandlerCopiesAreNoProblem).
    {"DraftsTheRecordNamesLeft",
     [](const Site& s) {
         s.write("lock/intent",
                 "corvent-change 1\ncommit 0000000000000000 0\ndraft registryAb3dE6g8\n"
                 "instance instances/A.1 v instances/.instanceQ1w2E3r4\nend\n");
         s.write("registryAb3dE6g8", "<value>");
         s.write("instances/.instanceQ1w2E3r4", "i");
     },
     {kind::kInterruptedChange, kind::kStrayTemporary, kind::kStrayTemporary},
     at("lock/intent"),
     "finishes or undoes it"},
    {"IntentDraftLeft",
     [](const Site& s) { s.write("lock/intentX1y2Z3w4", "corvent"); },
     {kind::kStrayTemporary},
     at("lock/intentX1y2Z3w4"),
     "temporary file"},
    {"RegistryEmpty",
     [](const Site& s) { s.write("registry.xml", ""); },
     {kind::kRegistry},
     at("registry.xml"),
     "Empty repository file"},
    {"RegistryNotXmlRpc",
     [](const Site& s) { s.write("registry.xml", "<value><struct>"); },
     {kind::kRegistry},
     at("registry.xml"),
     "Cannot parse repository file"},
    {"RegistryIsAFolder",
     [](const Site& s) {
         s.remove("registry.xml");
         s.makeDirectory("registry.xml");
     },
     {kind::kRegistry},
     at("registry.xml"),
     "cannot be read (Is a directory)"},
    {"KeyFileDeleted",
     [](const Site& s) { s.remove(s.keyFile(kAddonId)); },
     {kind::kKeyFileMissing},
     keyFileOf(kAddonId),
     "names the key file " /* its path */},
    {"KeyFileDeletedAndAnotherKeyOfItsProductStored",
     [](const Site& s) {
         s.remove(s.keyFile(kMainId));
         s.write("keys/keyNewMain7", test_support::propertyKey("TRV.00000007.0001", "tarvo-win"));
     },
     {kind::kKeyFileMissing, kind::kKeyFileUnregistered},
     keyFileOf(kMainId),
     "takes its place: the next command that opens the repository drops the entry"},
    {"EntryNamesNoFileName",
     [](const Site& s) {
         s.addEntry("GHOST.0001", {{"filename", "../info"}, {"key_product_name", "ghost"}});
     },
     {kind::kKeyFileMissing},
     at("registry.xml"),
     "\"../info\", which is no file name"},
    {"KeyFileHoldsAnotherKey",
     [](const Site& s) {
         s.write(s.keyFile(kMainId), test_support::propertyKey("TRV.00000008.0001", "tarvo-win"));
     },
     {kind::kKeyMismatch},
     keyFileOf(kMainId),
     "which holds key TRV.00000008.0001"},
    {"EntryWithoutProduct",
     [](const Site& s) {
         s.addEntry("BAD.0001", {{"filename", "x"}});
     },
     {kind::kRegistryEntry},
     at("registry.xml"),
     "The entry BAD.0001"},
    {"EntryNamesAStaleFile",
     [](const Site& s) { s.setEntryMember(kAddonId, "filename", "keyStale0001"); },
     {kind::kRegistryEntry},
     at("registry.xml"),
     "corrects the entry"},
    {"EntryNamesAnotherProduct",
     [](const Site& s) { s.setEntryMember(kAddonId, "key_product_name", "ext-b"); },
     {kind::kRegistryEntry},
     at("registry.xml"),
     "names another product"},
    {"KeyFileWithoutEntry",
     [](const Site& s) { s.dropEntry(kAddonId); },
     {kind::kKeyFileUnregistered},
     keyFileOf(kAddonId),
     "does not list"},
    {"FileThatIsNoKey",
     [](const Site& s) { s.write("keys/notes.txt", "remember the milk\n"); },
     {kind::kKeyFileUnreadable},
     at("keys/notes.txt"),
     "Unknown key format"},
    {"FolderInKeys",
     [](const Site& s) { s.makeDirectory("keys/old"); },
     {kind::kKeyFileUnreadable},
     at("keys/old"),
     "is not a regular file"},
    {"DanglingLinkInKeys",
     [](const Site& s) { s.link("/nonexistent", "keys/gone"); },
     {kind::kKeyFileUnreadable},
     at("keys/gone"),
     "symbolic link to nothing"},
    {"SecondKeyOfASingleInstanceProduct",
     [](const Site& s) {
         s.write("keys/keyCopied01", test_support::propertyKey("TRV.00000009.0001", "tarvo-win"));
     },
     {kind::kKeyFileUnregistered, kind::kDuplicateKey},
     at("keys/keyCopied01"),
     "key TRV.00000009.0001 (product tarvo-win)"},
    {"CopyOfAKeyFile",
     [](const Site& s) {
         s.write("keys/keyCopyOf01", test_support::readFile(s.path(s.keyFile(kMainId))));
     },
     {kind::kDuplicateKey},
     at("keys/keyCopyOf01"),
     "/keys/keyCopyOf01 is a copy of "},
    {"KeysOfOneAliasGroup",
     [](const Site& s) {
         s.write("keys/keyUnified1",
                 test_support::propertyKey("UNI.00000010.0001", "tarvo-unified"));
     },
     {kind::kKeyFileUnregistered, kind::kDuplicateKey},
     at("keys/keyUnified1"),
     "product tarvo-unified"},
    // A key whose ID differs from the main key's only in its dots: a lookup
    // by an ID without them names neither, and no install sets it beside the
    // main key any more.
    {"KeyIdsThatDifferOnlyInTheirDots",
     [](const Site& s) {
         s.write("keys/keyClash001", test_support::propertyKey(kMainIdDotsMoved, "tarvo-addon"));
         s.addEntry(kMainIdDotsMoved,
                    {{"filename", "keyClash001"}, {"key_product_name", "tarvo-addon"}});
     },
     {kind::kKeyIdClash},
     laterOf(keyFileOf(kMainId), at("keys/keyClash001")),
     " have key IDs that differ only in their dots"},
    // Its entry is not the main key's: its file is missing, it stays an
    // installed key, and it can be removed by its ID.
    {"EntryOfAKeyWhoseIdDiffersOnlyInItsDotsAndWhoseFileIsGone",
     [](const Site& s) {
         s.addEntry(kMainIdDotsMoved,
                    {{"filename", "keyGone0001"}, {"key_product_name", "tarvo-addon"}});
     },
     {kind::kKeyFileMissing, kind::kKeyIdClash},
     at("keys/keyGone0001"),
     std::string("--key-file=") + kMainIdDotsMoved},
    // A key of the same product takes the main key's place whatever its ID:
    // a duplicate, not a second problem.
    {"KeyOfTheSameProductWhoseIdDiffersOnlyInItsDots",
     [](const Site& s) {
         s.write("keys/keyDots0001", test_support::propertyKey(kMainIdDotsMoved, "tarvo-win"));
         s.addEntry(kMainIdDotsMoved,
                    {{"filename", "keyDots0001"}, {"key_product_name", "tarvo-win"}});
     },
     {kind::kDuplicateKey},
     laterOf(keyFileOf(kMainId), at("keys/keyDots0001")),
     "(product tarvo-win)"},
    {"InstanceFileForASingleInstanceKey",
     [](const Site& s) { s.write(std::string("instances/") + kMainId, "inst-9"); },
     {kind::kInstanceFile},
     at(std::string("instances/") + kMainId),
     "is not issued for several instances"},
    // Past the bounds the load reads them up to: every command fails on
    // them, and the check says so.
    {"KeyFilePastTheKeyBound",
     [](const Site& s) {
         s.write("keys/keyHuge0001", test_support::propertyKey("BIG.00000011.0001", "big-p") +
                                         std::string(300 * 1024, ' '));
     },
     {kind::kKeyFileUnreadable},
     at("keys/keyHuge0001"),
     "so every command that opens the repository fails"},
    {"InstanceFilePastItsBound",
     [](const Site& s) {
         s.write(std::string("instances/") + kMultiId, std::string(300 * 1024, 'i'));
     },
     {kind::kInstanceFile},
     at(std::string("instances/") + kMultiId),
     "(File too large), so every command that opens the repository fails"},
    {"InstanceFileIsAFolder",
     [](const Site& s) {
         s.remove(std::string("instances/") + kMultiId);
         s.makeDirectory(std::string("instances/") + kMultiId);
     },
     {kind::kInstanceFile},
     at(std::string("instances/") + kMultiId),
     "cannot be read"},
    {"HandlerNotExecutable",
     [](const Site& s) { s.write("restart/plain", "#!/bin/sh\n"); },
     {kind::kHandlerNotRunnable},
     at("restart/plain"),
     "is not executable"},
    {"HandlerDanglingLink",
     [](const Site& s) { s.link("/opt/gone/handler", "restart/gone"); },
     {kind::kHandlerNotRunnable},
     at("restart/gone"),
     "symbolic link to nothing"},
    {"HandlerIsAFolder",
     [](const Site& s) { s.makeDirectory("restart/sub"); },
     {kind::kHandlerNotRunnable},
     at("restart/sub"),
     "is a folder"},
    {"HandlerInterpreterMissing",
     [](const Site& s) { s.write("restart/script", "#!/nonexistent/sh -e\nexit 0\n", 0755); },
     {kind::kHandlerNotRunnable},
     at("restart/script"),
     "interpreter /nonexistent/sh"},
    {"HandlerOfNoKnownFormat",
     [](const Site& s) { s.write("restart/text", "exit 0\n", 0755); },
     {kind::kHandlerNotRunnable},
     at("restart/text"),
     "neither a compiled program"},
};

class BrokenRepository : public ::testing::TestWithParam<BrokenState> {};

TEST_P(BrokenRepository, IsReportedWithItsKindAndLeftAsItWas) {
    const BrokenState& state = GetParam();
    Site site;
    state.breakIt(site);
    const check_test::TreeSnapshot before = check_test::snapshotTree(site.repository());
    const check::HealthReport report = check::checkInstallation(quickOptions());
    EXPECT_EQ(check_test::changedPaths(before, check_test::snapshotTree(site.repository())), "");
    ASSERT_EQ(kindsOf(report.problems), state.kinds) << describe(report.problems);
    const check::Problem& first = report.problems.front();
    const std::string relative = state.path(site);
    EXPECT_EQ(first.path, relative.empty() ? site.repository() : site.path(relative));
    EXPECT_NE(first.text.find(state.text), std::string::npos) << first.text;
    EXPECT_EQ(first.text.find('\n'), std::string::npos) << first.text;
}

INSTANTIATE_TEST_SUITE_P(States, BrokenRepository, ::testing::ValuesIn(kBrokenStates),
                         [](const ::testing::TestParamInfo<BrokenState>& info) {
                             return std::string(info.param.name);
                         });

// Names that only look like the drafts of killed commands, copies the
// handler runner skips, and an "info" with more after its first line are no
// problem.
TEST(HealthCheck, LookalikesAndSkippedHandlerCopiesAreNoProblem) {
    Site site;
    site.write("info", "qv-key-repository-1.0\nwritten by the installer of 2019\n");
    site.write("registry.xml.orig", "");
    site.write("registryAb3", "");
    site.write("registryAb3dE6g8h", "");
    // Of a temporary file's shape, but named by no change record: a copy
    // someone keeps, or a file of no change of this program.
    site.write("registry20250101", "");
    site.write("registryAb3dE6g8", "<value>");
    site.write("instances/.instanceQ1w2E3r4", "i");
    site.write("lock/intent.old", "");
    site.write("instances/.instance", "");
    site.write("restart/notify.rpmsave", "", 0644);
    site.makeDirectory("restart/notify.dpkg-new");
    const check::HealthReport report = check::checkInstallation(quickOptions());
    EXPECT_TRUE(report.healthy()) << describe(report.problems);
}

TEST(HealthCheck, AMissingRepositoryFolderEndsTheCheck) {
    test_support::ScratchProduct product;
    const check::HealthReport report = check::checkInstallation(quickOptions());
    ASSERT_EQ(kindsOf(report.problems), std::vector<std::string>{kind::kRepository})
        << describe(report.problems);
    EXPECT_EQ(report.problems[0].path, product.path("admin/repository"));
    EXPECT_EQ(report.repository, product.path("admin/repository"));
}

// A writer that keeps the lock costs the check the wait and no more; the
// check then reads without it and says so.
TEST(HealthCheck, ALockHeldForTheWholeWaitIsReported) {
    Site site;
    kelmar::key::LockFile writer(site.path("lock/repository"), false, true);
    const auto started = std::chrono::steady_clock::now();
    const check::HealthReport report = check::checkInstallation(quickOptions());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(kindsOf(report.problems), std::vector<std::string>{kind::kLockHeld})
        << describe(report.problems);
    EXPECT_NE(report.problems[0].text.find("for more than 0.1 s"), std::string::npos)
        << report.problems[0].text;
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(3));
}

// A writer that lets go within the wait is waited for, and its change is
// never seen half done.
TEST(HealthCheck, ALockReleasedWithinTheWaitIsWaitedFor) {
    Site site;
    auto writer =
        std::make_unique<kelmar::key::LockFile>(site.path("lock/repository"), false, true);
    site.write("lock/intent", "corvent-change 1\nend\n");
    check::CheckOptions options = quickOptions();
    options.lockWait = std::chrono::seconds(10);
    std::thread finisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        site.remove("lock/intent");
        writer.reset();
    });
    const check::HealthReport report = check::checkInstallation(options);
    finisher.join();
    EXPECT_TRUE(report.healthy()) << describe(report.problems);
}

// Run by a user who may not read the repository's files, the check says
// so instead of calling the files broken: root, who runs the commands,
// reads them fine.
TEST(HealthCheck, FilesThisUserMayNotReadAreReportedAsNotChecked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user for the test";
    }
    Site site;
    // The scratch folder is closed to others; the repository's own modes
    // are what the test is about.
    for (const std::string& folder : {site.root(), site.root() + "/admin", site.repository()}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
    }
    ::chmod(site.path("registry.xml").c_str(), 0600);
    check::HealthReport report;
    {
        struct AsNobody {
            AsNobody() { EXPECT_EQ(::seteuid(65534), 0); }
            ~AsNobody() { EXPECT_EQ(::seteuid(0), 0); }
        } nobody;
        report = check::checkInstallation(quickOptions());
    }
    ASSERT_FALSE(report.problems.empty());
    bool registryNamed = false;
    for (const check::Problem& problem : report.problems) {
        EXPECT_EQ(problem.kind, kind::kAccess) << describe(report.problems);
        EXPECT_NE(problem.text.find("cannot be read by this user (Permission denied)"),
                  std::string::npos)
            << problem.text;
        registryNamed |= problem.path == site.path("registry.xml");
    }
    EXPECT_TRUE(registryNamed) << describe(report.problems);
}

TEST(HealthCheck, ExpiryIsCheckedOnlyWhenAskedFor) {
    Site site;
    check::CheckOptions options = quickOptions();
    EXPECT_TRUE(check::checkInstallation(options).healthy());
    options.expiresWithinDays = 4;
    EXPECT_TRUE(check::checkInstallation(options).healthy());
    options.expiresWithinDays = 5;
    const check::HealthReport report = check::checkInstallation(options);
    ASSERT_EQ(kindsOf(report.problems), std::vector<std::string>{kind::kKeyExpiring})
        << describe(report.problems);
    EXPECT_EQ(report.problems[0].path, site.path(site.keyFile(kMainId)));
    EXPECT_NE(report.problems[0].text.find("expires on 2030-06-20, in 5 days"), std::string::npos)
        << report.problems[0].text;
}

}  // namespace
