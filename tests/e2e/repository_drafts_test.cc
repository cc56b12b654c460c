// Files an administrator keeps in the repository under names of the same
// shape as the program's temporary files ("registry" and eight letters or
// digits, such as a dated copy "registry20250101"): no command deletes or
// reports them. What a killed change left, and its record names, the next
// change deletes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/installation.h"

namespace e2e {
namespace {

const std::map<std::string, std::string> kKeptFiles = {
    {"registry20250101", "<value><struct></struct></value> kept by the administrator"},
    {"registryAb12Cd34", "another copy"},
};

void expectKept(const Installation& site, const std::string& after) {
    for (const auto& [name, bytes] : kKeptFiles) {
        const std::string path = site.repository() + "/" + name;
        ASSERT_TRUE(exists(path)) << name << " deleted by " << after;
        EXPECT_EQ(readFile(path), bytes) << name << " after " << after;
    }
}

TEST(RepositoryDrafts, CopiesOfTheRegistrySurviveEveryCommand) {
    Installation site;
    for (const auto& [name, bytes] : kKeptFiles) {
        writeFile(site.repository() + "/" + name, bytes);
    }
    const std::string main = site.base() + "/main.key";
    const std::string renewal = site.base() + "/renewal.key";
    const std::string addon = site.base() + "/addon.key";
    writeFile(main, issuedKey("TRV.00000001.0001", "tarvo-win"));
    writeFile(renewal, issuedKey("TRV.00000002.0001", "tarvo-win"));
    writeFile(addon, additionalKey("ADD.00000003.0001", "tarvo-addon"));
    const std::vector<std::vector<std::string>> commands = {
        {"--install", "--source-file=" + main, "--norestart"},
        {"--install-additional", "--source-file=" + addon, "--norestart"},
        {"--install", "--source-file=" + renewal, "--norestart"},
        {"--remove-additional", "--key-file=ADD.00000003.0001", "--norestart"},
        {"--list"},
        {"--check"},
    };
    for (const std::vector<std::string>& command : commands) {
        const Outcome outcome = site.run(command);
        EXPECT_EQ(outcome.exitCode, 0) << command[0] << "\n" << outcome.out;
        expectKept(site, command[0]);
    }
}

// A change killed after it wrote its record and the registry's temporary
// file: the next change undoes it, deleting that file and no other.
TEST(RepositoryDrafts, TheDraftARecordNamesIsDeletedByTheNextChange) {
    Installation site;
    for (const auto& [name, bytes] : kKeptFiles) {
        writeFile(site.repository() + "/" + name, bytes);
    }
    // No registry has this digest: the change never reached its commit.
    writeFile(site.repository() + "/lock/intent",
              "corvent-change 1\ncommit 0000000000000000 0\ndraft registryZz98Yy76\nend\n");
    writeFile(site.repository() + "/registryZz98Yy76", "<value><struct>");
    const Outcome checked = site.run({"--check"});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("registryZz98Yy76 is a temporary file"), std::string::npos)
        << checked.out;
    EXPECT_EQ(checked.out.find("registry20250101"), std::string::npos) << checked.out;

    const std::string key = site.base() + "/main.key";
    writeFile(key, issuedKey("TRV.00000001.0001", "tarvo-win"));
    const Outcome installed = site.run({"--install", "--source-file=" + key, "--norestart"});
    EXPECT_EQ(installed.exitCode, 0) << installed.out;
    EXPECT_FALSE(exists(site.repository() + "/registryZz98Yy76"));
    EXPECT_FALSE(exists(site.repository() + "/lock/intent"));
    expectKept(site, "the install");
}

}  // namespace
}  // namespace e2e
