// "--check" run as monitoring runs it: a healthy installation passes with
// no output, and each broken situation, one at a time, fails with its kind
// and text in both forms, while the repository stays byte for byte (and
// time for time) as it was.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "frontend/check/tree_snapshot.h"
#include "support/config_store.h"

namespace e2e {
namespace {

using nlohmann::json;

// The local day `offset` days from today, as a key document writes it
// (YYYYMMDD) and as the report prints it (YYYY-MM-DD).
std::string localDay(int offset, const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm day{};
    ::localtime_r(&now, &day);
    day.tm_mday += offset;
    // Noon keeps the date that mktime normalises on the intended calendar day even when that day's
    // UTC offset differs from today's.
    day.tm_hour = 12;  // clear of any daylight-saving step
    // mktime rewrites `day` in place and carries an out-of-range tm_mday into month and year, so
    // 30 January with offset 5 becomes 4 February; its return value is not needed.
    std::mktime(&day);
    // Sixteen bytes hold the ten characters of YYYY-MM-DD plus the terminator, so both formats
    // used here fit.
    char text[16];
    std::strftime(text, sizeof text, format, &day);
    return text;
}

// Each test starts from an installation holding one main key and one additional key, so every
// situation below breaks exactly one thing in a repository that is otherwise healthy.
class CheckCommand : public ::testing::Test {
  public:
    // Both keys go in through the program's own --install, so the stored files and the registry
    // are whatever the program itself writes.
    void SetUp() override {
        install(issuedKey("TRV.00000001.0001", "tarvo-win"));
        install(additionalKey("EXT.00000002.0001", "ext-a"));
    }

    // What the situations below change an installation with.
    void install(const std::string& document) {
        // Every call writes the same new.key, replacing the previous source document.
        const std::string source = site.base() + "/new.key";
        writeFile(source, document);
        const Outcome outcome = site.run({"--install", "--source-file=" + source});
        // A failed install records a fatal failure with the program's output and returns from this
        // helper.
        ASSERT_EQ(outcome.exitCode, 0) << outcome.out;
    }

    std::string path(const std::string& relative) const {
        return site.repository() + "/" + relative;
    }
    // The stored file of the only installed key of `product`.
    std::string keyFileOf(const std::string& product) const {
        // Matches by content: the first file whose bytes contain `product` wins; with no match a
        // failure is recorded and the empty string returned makes later paths point nowhere.
        for (const std::string& name : listDirectory(path("keys"))) {
            if (readFile(path("keys/" + name)).find(product) != std::string::npos) {
                return path("keys/" + name);
            }
        }
        ADD_FAILURE() << "no key of " << product;
        return std::string();
    }
    void writeStore(const std::vector<std::string>& values) const {
        // The store is replaced as a whole, so any value not listed is gone; ProductRootMissing
        // writes only Debug and thereby leaves no PRODUCT_ROOT_D.
        site.writeStore(test_support::configStore(values));
    }
    const Installation& installation() const { return site; }

  protected:
    // Runs "--check" with `options` in text and in JSON form; both must
    // leave the repository as it was and agree on the problems.
    struct Checked {
        int exitCode;
        std::string text;
        json report;
    };
    Checked check(const std::vector<std::string>& options = {}) const {
        // The snapshot is taken before both runs and compared after both, so a change made by
        // either form fails the test; changedPaths yields the empty string when nothing differs,
        // down to times.
        const check_test::TreeSnapshot before = check_test::snapshotTree(site.repository());
        std::vector<std::string> arguments = {"--check"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const Outcome text = site.run(arguments);
        // The JSON run uses the same options with --format=json appended last.
        arguments.push_back("--format=json");
        const Outcome jsonForm = site.run(arguments);
        EXPECT_EQ(check_test::changedPaths(before, check_test::snapshotTree(site.repository())),
                  "");
        EXPECT_EQ(jsonForm.exitCode, text.exitCode) << jsonForm.out;
        // json::parse throws on output that is not JSON, which ends the test with an exception.
        Checked checked{text.exitCode, text.out, json::parse(jsonForm.out)};
        // One text line per problem, "<kind>: <text>", in the same order.
        std::string lines;
        // For problems [{kind "info", text "x"}] the text form must be exactly "info: x\n"; with
        // no problems both the expected and the actual text are empty.
        for (const json& problem : checked.report["problems"]) {
            lines += problem["kind"].get<std::string>() + ": " +
                     problem["text"].get<std::string>() + "\n";
        }
        EXPECT_EQ(text.out, lines);
        // "healthy" must be true exactly when the exit code is 0.
        EXPECT_EQ(checked.report["healthy"], checked.exitCode == 0);
        return checked;
    }

    // Kinds are collected in report order, so comparing against a vector checks order and
    // duplicates, not only membership.
    static std::vector<std::string> kindsOf(const json& report) {
        std::vector<std::string> kinds;
        for (const json& problem : report["problems"]) {
            kinds.push_back(problem["kind"]);
        }
        return kinds;
    }

    Installation site;
};

// The whole JSON report is compared, so an extra field in a healthy report fails this test.
TEST_F(CheckCommand, AHealthyInstallationPassesSilently) {
    const Checked checked = check();
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_EQ(checked.text, "");
    EXPECT_EQ(checked.report, json({{"healthy", true},
                                    {"store", site.base() + "/registry.reg"},
                                    {"repository", site.repository()},
                                    {"problems", json::array()}}));
    // Keys without an expiry date never expire.
    EXPECT_EQ(check({"--expires-within=36500"}).exitCode, 0);
}

TEST_F(CheckCommand, ANewRepositoryIsHealthyAndGetsNoFiles) {
    // A separate Installation with no key installed, outside the fixture's setup, gives the
    // untouched repository.
    Installation fresh;
    const check_test::TreeSnapshot before = check_test::snapshotTree(fresh.repository());
    const Outcome outcome = fresh.run({"--check"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_EQ(outcome.out, "");
    // No "instances", no "registry.xml", no lock file: nothing is made.
    EXPECT_EQ(check_test::changedPaths(before, check_test::snapshotTree(fresh.repository())), "");
}

// A situation breaks the fixture's installation in one way; `kinds` is the complete ordered list
// of expected problem kinds, and `text` is matched only as a substring of the first problem.
struct Situation {
    const char* name;
    std::function<void(CheckCommand&)> make;
    std::vector<std::string> kinds;
    std::string text;                       // a piece of the first problem's text
    std::vector<std::string> options = {};  // of --check
};

// googletest calls PrintTo to show a parameter in failure messages, so a failing case is named
// rather than dumped as raw bytes.
void PrintTo(const Situation& situation, std::ostream* out) {
    *out << situation.name;
}

// Deriving from the fixture gives each parameter the installation built in SetUp.
class Situations : public CheckCommand, public ::testing::WithParamInterface<Situation> {};

// Names become test names through the instantiation below, so each must be unique and a valid
// identifier.
const Situation kSituations[] = {
    {"StoreMissing",
     [](CheckCommand& t) { ::unlink((t.installation().base() + "/registry.reg").c_str()); },
     {"config-store"},
     "(named by TARVO_REGISTRY) cannot be read (No such file or directory)"},
    {"StoreUnparseable",
     [](CheckCommand& t) { t.installation().writeStore("[HKEY_LOCAL_MACHINE\\x\n\"a\"\n"); },
     {"config-store"},
     "cannot be parsed"},
    {"ProductRootMissing",
     [](CheckCommand& t) { t.writeStore({test_support::dwordValue("Debug", 0)}); },
     {"product-root"},
     "PRODUCT_ROOT_D in "},
    {"ProductRootFromWindows",
     [](CheckCommand& t) {
         // The store holds each backslash escaped, and the expected text shows the value as read
         // back with single backslashes.
         t.writeStore({test_support::textValue("PRODUCT_ROOT_D", "C:\\\\Tarvo\\\\ZRA")});
     },
     {"product-root"},
     "is \"C:\\Tarvo\\ZRA\", a Windows path: set it to the product's folder"},
    {"RepositoryMissing",
     [](CheckCommand& t) {
         // The product root now points at the temporary directory, and the expected text shows the
         // repository looked for there as .../admin/repository.
         t.writeStore({test_support::textValue("PRODUCT_ROOT_D", t.installation().tmpDir())});
     },
     {"repository"},
     "/admin/repository cannot be reached (No such file or directory)"},
    {"InfoWrong",
     [](CheckCommand& t) { writeFile(t.path("info"), "some other repository\n"); },
     {"info"},
     "does not begin with the line qv-key-repository-1.0"},
    {"BackupFolderMissing",
     [](CheckCommand& t) { test_support::removeTree(t.path("backup")); },
     {"folder"},
     "/backup, which the repository needs, is missing"},
    {"RegistryBroken",
     [](CheckCommand& t) { writeFile(t.path("registry.xml"), "<value><struct><member>"); },
     {"registry"},
     "so every command that opens the repository fails"},
    {"KeyFileDeleted",
     [](CheckCommand& t) { ::unlink(t.keyFileOf("ext-a").c_str()); },
     {"key-file-missing"},
     "The entry EXT.00000002.0001 (product ext-a)"},
    {"KeyFileHoldsAnotherKey",
     [](CheckCommand& t) {
         // The file keeps its name and registry entry but now holds a different key number, so
         // entry and file disagree.
         writeFile(t.keyFileOf("ext-a"), additionalKey("EXT.00000005.0001", "ext-a"));
     },
     {"key-mismatch"},
     "which holds key EXT.00000005.0001 (product ext-a)"},
    {"KeyFileNotInRegistry",
     [](CheckCommand& t) {
         // A file the registry does not list, holding a key of a product not installed.
         writeFile(t.path("keys/keyByHand1"), additionalKey("EXT.00000006.0001", "ext-b"));
     },
     {"key-file-unregistered"},
     "keys/keyByHand1 holds key EXT.00000006.0001 (product ext-b)"},
    {"TwoMainKeys",
     [](CheckCommand& t) {
         // A second main key for tarvo-win is reported twice, first as unregistered and then as a
         // duplicate, in that order.
         writeFile(t.path("keys/keyByHand2"), issuedKey("TRV.00000007.0001", "tarvo-win"));
     },
     {"key-file-unregistered", "duplicate-key"},
     "keys/keyByHand2 holds key TRV.00000007.0001 (product tarvo-win)"},
    {"FileThatIsNoKey",
     [](CheckCommand& t) { writeFile(t.path("keys/README"), "not a key\n"); },
     {"key-file-unreadable"},
     "holds no key the program can read (Unknown key format)"},
    {"InstanceFileForASingleInstanceKey",
     [](CheckCommand& t) { writeFile(t.path("instances/EXT.00000002.0001"), "inst"); },
     {"instance-file"},
     "is not issued for several instances"},
    {"InterruptedChange",
     [](CheckCommand& t) { writeFile(t.path("lock/intent"), "corvent-change 1\nend\n"); },
     {"interrupted-change"},
     "lock/intent records it"},
    // A draft is known by the record that names it; without one, a file of
    // that name may be someone's copy.
    {"RegistryDraftLeft",
     [](CheckCommand& t) {
         // The intent record names the draft, and the draft file exists, so the change is reported
         // as interrupted and the draft as a stray temporary.
         writeFile(t.path("lock/intent"),
                   "corvent-change 1\ncommit 0000000000000000 0\ndraft registryK1lLeD00\nend\n");
         writeFile(t.path("registryK1lLeD00"), "<value>");
     },
     {"interrupted-change", "stray-temporary"},
     "lock/intent records it"},
    {"LockFileIsALink",
     [](CheckCommand& t) {
         ::unlink(t.path("lock/repository").c_str());
         // The lock file is unlinked first because a symbolic link cannot be created over an
         // existing name.
         test_support::makeSymlink("/etc/passwd", t.path("lock/repository"));
     },
     {"lock-file"},
     "lock/repository is a symbolic link"},
    {"HandlerNotExecutable",
     [](CheckCommand& t) { ::chmod(t.path("restart/recorder").c_str(), 0644); },
     {"handler-not-runnable"},
     "restart/recorder is not executable"},
    {"HandlerDanglingLink",
     [](CheckCommand& t) {
         // The link's target does not exist, which the expected text calls a link to nothing.
         test_support::makeSymlink("/opt/gone/handler", t.path("restart/gone"));
     },
     {"handler-not-runnable"},
     "restart/gone is a symbolic link to nothing"},
    {"KeyExpired",
     [](CheckCommand& t) {
         // Rewrites ext-a's key with an expiry of yesterday; the zero-day window makes key-expired
         // the only problem expected.
         writeFile(t.keyFileOf("ext-a"),
                   "-----BEGIN TARVO ADDITIONAL KEY-----\nproduct='ext-a'\n"
                   "key_number='EXT.00000002.0001'\nlim_date=" +
                       localDay(-1, "%Y%m%d") + "\n-----END TARVO ADDITIONAL KEY-----\n");
     },
     {"key-expired"},
     "The key EXT.00000002.0001 (product ext-a) in ",
     {"--expires-within=0"}},
    {"KeyExpiringWithinTheDays",
     [](CheckCommand& t) {
         // Reinstalls the main key expiring ten days from now, which falls inside the 30-day
         // window.
         t.install(issuedKey("TRV.00000001.0001", "tarvo-win",
                             test_support::property("lim_date", localDay(10, "%Y%m%d"))));
     },
     {"key-expiring"},
     "in 10 days: install a renewed key before then.",
     {"--expires-within=30"}},
};

TEST_P(Situations, FailWithTheirKindAndChangeNothing) {
    const Situation& situation = GetParam();
    situation.make(*this);
    const Checked checked = check(situation.options);
    EXPECT_EQ(checked.exitCode, 1) << checked.text;
    // ASSERT stops here on a kind mismatch, so problems[0] is read only when the expected,
    // non-empty list matched.
    ASSERT_EQ(kindsOf(checked.report), situation.kinds) << checked.text;
    const std::string text = checked.report["problems"][0]["text"];
    EXPECT_NE(text.find(situation.text), std::string::npos) << text;
}

// Test names come from each situation's name, e.g.
// OneAtATime/Situations.FailWithTheirKindAndChangeNothing/StoreMissing.
INSTANTIATE_TEST_SUITE_P(OneAtATime, Situations, ::testing::ValuesIn(kSituations),
                         [](const ::testing::TestParamInfo<Situation>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CheckCommand, ExpiryIsReportedOnlyWhenAskedFor) {
    install(issuedKey("TRV.00000001.0001", "tarvo-win",
                      test_support::property("lim_date", localDay(10, "%Y%m%d"))));
    // Without --expires-within expiry is not checked; a 9-day window passes and a 10-day window
    // fails, so a key expiring in exactly N days is reported with N.
    EXPECT_EQ(check().exitCode, 0);
    EXPECT_EQ(check({"--expires-within=9"}).exitCode, 0);
    const Checked checked = check({"--expires-within=10"});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(checked.report["problems"][0]["text"],
              "The key TRV.00000001.0001 (product tarvo-win) in " + keyFileOf("tarvo-win") +
                  " expires on " + localDay(10, "%Y-%m-%d") +
                  ", in 10 days: install a renewed key before then.");
    // The problem's path names the stored key file, the same one quoted in its text.
    EXPECT_EQ(checked.report["problems"][0]["path"], keyFileOf("tarvo-win"));
}

// A command that keeps the lock (a hung one, say) costs the check a few
// seconds, not the rest of the night.
TEST_F(CheckCommand, ALockKeptByAnotherProcessIsReportedAfterABoundedWait) {
    // The lock file is opened read-write because a write lock needs a descriptor open for writing.
    const int fd = ::open(path("lock/repository").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    request.l_len = 1;
    // F_OFD_SETLK takes the lock on the first byte without waiting; the lock belongs to this open
    // file description, so the child run by site.run finds it held until close.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &request), 0);
    const Outcome outcome = site.run({"--check", "--format=json"});
    ::close(fd);
    EXPECT_EQ(outcome.exitCode, 1);
    const json report = json::parse(outcome.out);
    ASSERT_EQ(kindsOf(report), std::vector<std::string>{"lock-held"}) << outcome.out;
    // The run must finish in under 30 seconds, bounding the program's wait for the lock.
    EXPECT_LT(outcome.seconds, 30);
}

TEST_F(CheckCommand, BadValuesAreRefused) {
    const Outcome format = site.run({"--check", "--format=xml"});
    EXPECT_EQ(format.exitCode, 1);
    // Only the first line of output is compared, up to the first newline or the whole output if
    // there is none.
    EXPECT_EQ(format.out.substr(0, format.out.find('\n')),
              "Invalid value \"xml\" of parameter --format. Possible values: text, json");
    const Outcome days = site.run({"--check", "--expires-within=soon"});
    EXPECT_EQ(days.exitCode, 1);
    EXPECT_EQ(days.out.substr(0, days.out.find('\n')),
              "Invalid value \"soon\" of parameter --expires-within. Possible values: a number of "
              "days from 0 to 999999999");
}

}  // namespace
}  // namespace e2e
