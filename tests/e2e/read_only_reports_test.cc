// The report commands read the repository without changing it: a repository
// no change has touched stays without "registry.xml", "instances" and the
// lock file; a user who may read the repository but not open root's lock
// file reads it without the lock and is told so; a change a killed command
// left stays for the next writing command, and the report says why it
// cannot show the keys.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"
#include "support/files.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using test_support::isDirectory;
using test_support::lines;

const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

// Every file and folder below `root`, with the files' bytes and modes.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string relative = pending.back();
        pending.pop_back();
        for (const std::string& name : listDirectory(root + "/" + relative)) {
            const std::string path = relative + name;
            struct stat status {};
            ::lstat((root + "/" + path).c_str(), &status);
            const std::string mode = " " + std::to_string(status.st_mode);
            if (S_ISDIR(status.st_mode)) {
                tree[path + "/"] = mode;
                pending.push_back(path + "/");
            } else {
                tree[path] = readFile(root + "/" + path) + mode;
            }
        }
    }
    return tree;
}

// Opens every folder below `root` (and `root`) to others for reading, and
// every file but the lock file, as an administrator would for a monitoring
// user.
void openToOthers(const std::string& root, const std::string& keep) {
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0) << root;
    for (const std::string& name : listDirectory(root)) {
        const std::string path = root + "/" + name;
        if (path == keep) {
            continue;
        }
        if (isDirectory(path)) {
            openToOthers(path, keep);
        } else {
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0) << path;
        }
    }
}

// Runs the program as user `uid`, with the installation's store and
// temporary folder, standard output and error captured.
Outcome runAs(const Installation& site, uid_t uid, gid_t gid,
              const std::vector<std::string>& arguments) {
    RunOptions options;
    options.plainEnvironment = true;
    options.captureErrors = true;
    options.user = RunAs{uid, gid};
    return runProgram(site, arguments, options);
}

class ReadOnlyReports : public ::testing::Test {
  protected:
    std::string source(const std::string& name, const std::string& bytes) {
        const std::string path = site.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    void install(const std::string& bytes) {
        const Outcome outcome =
            site.run({"--install", "--source-file=" + source("new.key", bytes)});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.out;
    }

    Installation site;
};

// A key put into "keys" by hand, before any command ran: the listing shows
// it as the key the next change registers, and nothing is created.
TEST_F(ReadOnlyReports, AnUntouchedRepositoryStaysUntouched) {
    writeFile(site.repository() + "/keys/keyByHand01", issuedKey("TRV.00000001.0001", "tarvo-win"));
    const auto before = snapshot(site.repository());

    const Outcome listed = site.runCapturingErrors({"--list", "--format=json"});
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.err, "");
    const Json listing = Json::parse(listed.out);
    ASSERT_EQ(listing.at("keys").size(), 1u) << listing.dump(2);
    EXPECT_EQ(listing.at("keys")[0].at("id"), "TRV.00000001.0001");
    EXPECT_EQ(listing.at("keys")[0].at("file"), "keyByHand01");
    // No entry yet, so no update time is made up.
    EXPECT_TRUE(listing.at("keys")[0].at("update_time").is_null());
    EXPECT_EQ(listing.at("warnings"), Json::array());

    const Outcome text = site.run({"--list", "--history"});
    EXPECT_EQ(text.exitCode, 0) << text.out;
    EXPECT_EQ(snapshot(site.repository()), before);
    EXPECT_FALSE(exists(site.repository() + "/registry.xml"));
    EXPECT_FALSE(exists(site.repository() + "/instances"));
    EXPECT_FALSE(exists(site.repository() + "/lock/repository"));
}

// An unprivileged user who may read the repository: the lock file is
// root's (mode 0600), so the listing is read without the lock, which
// standard error (and the JSON warnings) say; exit code 0.
TEST_F(ReadOnlyReports, AnUnprivilegedUserListsWithoutTheLock) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    const std::string lockPath = site.repository() + "/lock/repository";
    ASSERT_TRUE(exists(lockPath));
    openToOthers(site.base(), lockPath);
    struct stat lock {};
    ASSERT_EQ(::stat(lockPath.c_str(), &lock), 0);
    ASSERT_EQ(lock.st_mode & 077, 0u);
    const auto before = snapshot(site.repository());
    const std::string warning = "Cannot open the lock file " + lockPath +
                                " for reading (Permission denied); the repository was read "
                                "without the lock";

    const Outcome text = runAs(site, kNobody, kNogroup, {"--list"});
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_EQ(text.err, "corvent: warning: " + warning + "\n");
    const std::vector<std::string> table = lines(text.out);
    ASSERT_EQ(table.size(), 2u) << text.out;
    EXPECT_EQ(table[1].substr(0, 18), "TRV.00000001.0001 ");

    const Outcome json = runAs(site, kNobody, kNogroup, {"--list", "--format=json"});
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    const Json listing = Json::parse(json.out);
    EXPECT_EQ(listing.at("keys").size(), 1u);
    EXPECT_EQ(listing.at("warnings"), Json::array({warning}));

    const std::string key = source("next.key", issuedKey("TRV.00000002.0001", "tarvo-win"));
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    const Outcome inspected = runAs(site, kNobody, kNogroup, {"--inspect", "--source-file=" + key});
    EXPECT_EQ(inspected.exitCode, 0) << inspected.out << inspected.err;
    EXPECT_NE(inspected.out.find("\nReplaces:     TRV.00000001.0001\n"), std::string::npos)
        << inspected.out;
    EXPECT_EQ(inspected.err, "corvent: warning: " + warning + "\n");
    EXPECT_EQ(snapshot(site.repository()), before);
}

// The record of an install killed before its commit, with the key file it
// had made: --list leaves both for the next writing command, fails with the
// reason, and --inspect still describes the key; the next command that
// opens the repository for writing undoes the change, and --list works again.
TEST_F(ReadOnlyReports, AnInterruptedChangeIsLeftInPlace) {
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    writeFile(site.repository() + "/keys/keyKilled001",
              issuedKey("TRV.00000002.0001", "tarvo-win"));
    const std::string intent = site.repository() + "/lock/intent";
    writeFile(intent,
              "corvent-change 1\ncommit 0123456789abcdef 999\ncreate keys/keyKilled001\nend\n");
    const auto before = snapshot(site.repository());
    const std::string reason = "Cannot read the repository " + site.repository() +
                               " as it stands: a change of it is under way or was interrupted (" +
                               intent +
                               " records it). The next install or removal finishes or undoes it; "
                               "try again after that.";

    const Outcome listed = site.run({"--list"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.out.substr(0, listed.out.find("\n   at ")), reason) << listed.out;

    const Outcome inspected = site.run(
        {"--inspect", "--format=json",
         "--source-file=" + source("next.key", issuedKey("TRV.00000003.0001", "tarvo-win"))});
    EXPECT_EQ(inspected.exitCode, 0) << inspected.out;
    const Json inspection = Json::parse(inspected.out);
    EXPECT_EQ(inspection.at("compared"), false);
    EXPECT_EQ(inspection.at("reason"), reason);
    EXPECT_EQ(snapshot(site.repository()), before);

    const Outcome fetched = site.run({"--get-key-number"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.out;
    EXPECT_FALSE(exists(intent));
    EXPECT_FALSE(exists(site.repository() + "/keys/keyKilled001"));
    const Outcome again = site.run({"--list"});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(lines(again.out).size(), 2u) << again.out;
}

}  // namespace
}  // namespace e2e
