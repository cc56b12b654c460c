// The audit trail: one system-log line per committed install or removal,
// whatever the Debug value, and none for a change that did not happen.

#include "repository/audit_trail.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "key/filesystem_error.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"
#include "runtime/event_log.h"
#include "runtime/log_level.h"
#include "runtime/log_manager.h"
#include "support/system_call_faults.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

const std::string kWinKey = propertyKey("TRV.00000001.0001", "tarvo-win");
const std::string kNewerWinKey = propertyKey("TRV.00000002.0001", "tarvo-win");
const std::string kAddonKey = propertyKey("ADD.00000007.0003", "tarvo-addon");

class RecordingEventLog : public EventLog {
  public:
    void report(int level, const std::string& text) override {
        levels.push_back(level);
        lines.push_back(text);
    }
    std::vector<int> levels;
    std::vector<std::string> lines;
};

TEST(AuditTrail, LineFormats) {
    struct Case {
        std::string line;
        std::string expected;
    };
    const AuditedKey win{"TRV.00000002.0001", "tarvo-win", ""};
    const std::vector<Case> cases = {
        {installedLine(win, {}), "installed key TRV.00000002.0001 (product tarvo-win)"},
        {installedLine(win, {{"TRV.00000001.0001", "tarvo-win", ""}}),
         "installed key TRV.00000002.0001 (product tarvo-win) replacing TRV.00000001.0001 "
         "(product tarvo-win)"},
        {installedLine(win, {{"TRV.00000001.0001", "tarvo-win", ""},
                             {"TRV.00000009.0001", "tarvo-unified", ""}}),
         "installed key TRV.00000002.0001 (product tarvo-win) replacing TRV.00000001.0001 "
         "(product tarvo-win), TRV.00000009.0001 (product tarvo-unified)"},
        {installedLine({"SITE0001.0002", "tarvo-site", "site-7"},
                       {{"SITE0001.0001", "tarvo-site", "site-7"}}),
         "installed key SITE0001.0002 (product tarvo-site, instance site-7) replacing "
         "SITE0001.0001 (product tarvo-site, instance site-7)"},
        {removedLine({"ADD.00000007.0003", "tarvo-addon", ""}),
         "removed key ADD.00000007.0003 (product tarvo-addon)"},
        // Values from documents cannot start a line of their own.
        {removedLine({"ADD.1", "evil\nproduct\x7f", "a\tb"}),
         "removed key ADD.1 (product evil\\x0Aproduct\\x7F, instance a\\x09b)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line, c.expected);
    }
}

// A repository whose changes are logged to a recording system log, with
// Debug left at its default (off).
class AuditedRepository : public ::testing::Test {
  protected:
    void SetUp() override {
        LogManager::instance().resetForTesting();
        LogManager::instance().setEventLogDestination(events);
    }
    void TearDown() override { LogManager::instance().resetForTesting(); }

    std::shared_ptr<RecordingEventLog> events = std::make_shared<RecordingEventLog>();
    RepositoryDirectory dir;
};

TEST_F(AuditedRepository, InstallReplaceAndRemoveEachWriteOneLine) {
    Repository repository(dir.path(), true);
    repository.install(kWinKey, true, "");
    repository.install(kAddonKey, false, "");
    repository.install(kNewerWinKey, false, "");
    repository.install(multipleKey("SITE0001", "0002", "tarvo-site"), true, "site-7");
    repository.remove("ADD.00000007.0003", true);
    repository.remove("SITE0001.0002", false);

    EXPECT_EQ(events->lines,
              (std::vector<std::string>{
                  "installed key TRV.00000001.0001 (product tarvo-win)",
                  "installed key ADD.00000007.0003 (product tarvo-addon)",
                  "installed key TRV.00000002.0001 (product tarvo-win) replacing "
                  "TRV.00000001.0001 (product tarvo-win)",
                  "installed key SITE0001.0002 (product tarvo-site, instance site-7)",
                  "removed key ADD.00000007.0003 (product tarvo-addon)",
                  "removed key SITE0001.0002 (product tarvo-site, instance site-7)",
              }));
    EXPECT_EQ(events->levels, std::vector<int>(6, Info));
}

// Two keys of one product put into "keys" by hand: registering them is no
// change of the installed keys and is not logged; the install that takes
// both out names both.
TEST_F(AuditedRepository, AnInstallNamesEveryKeyItReplaces) {
    dir.storeKey("keyFirst0001", kWinKey);
    dir.storeKey("keySecond001", propertyKey("TRV.00000009.0001", "tarvo-unified"));
    Repository repository(dir.path(), true);
    ASSERT_EQ(repository.keys().size(), 2u);
    EXPECT_TRUE(events->lines.empty()) << events->lines[0];
    const std::string first = repository.keys()[0]->keyId();
    const std::string second = repository.keys()[1]->keyId();
    auto product = [](const std::string& id) {
        return id == "TRV.00000001.0001" ? "tarvo-win" : "tarvo-unified";
    };

    repository.install(kNewerWinKey, true, "");
    EXPECT_EQ(events->lines,
              std::vector<std::string>{"installed key TRV.00000002.0001 (product tarvo-win) "
                                       "replacing " +
                                       first + " (product " + product(first) + "), " + second +
                                       " (product " + product(second) + ")"});
}

// A change that fails before the new registry is in place did not happen
// and is not logged; one that fails after it stands (the next command
// finishes it) and is.
TEST_F(AuditedRepository, OnlyACommittedChangeIsLogged) {
    {
        Repository repository(dir.path(), true);
        repository.install(kWinKey, false, "");
    }
    events->lines.clear();
    const std::string registryBefore = dir.registryText();
    {
        Repository repository(dir.path(), true);
        // The change's record is the first file an install writes.
        test_support::SystemCallFaults faults({test_support::CallClass::Write, 1, ENOSPC});
        EXPECT_THROW(repository.install(kNewerWinKey, false, ""), FilesystemError);
        ASSERT_TRUE(faults.injected());
    }
    EXPECT_EQ(dir.registryText(), registryBefore);
    {
        Repository repository(dir.path(), true);
        // The replaced key's file is deleted after the commit.
        test_support::SystemCallFaults faults({test_support::CallClass::Unlink, 1, EIO});
        EXPECT_THROW(repository.remove("TRV.00000001.0001", false), FilesystemError);
        ASSERT_TRUE(faults.injected());
    }
    EXPECT_NE(dir.registryText(), registryBefore);
    EXPECT_EQ(events->lines,
              std::vector<std::string>{"removed key TRV.00000001.0001 (product tarvo-win)"});
    // The next command finishes the change and has nothing to log itself.
    EXPECT_TRUE(Repository(dir.path(), true).keys().empty());
    EXPECT_EQ(events->lines.size(), 1u);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
