// Which key a key ID names, run as operators and automation run the program:
// a main key and an add-on of another product whose IDs differ only in their
// dots, an ID that could stand for either, and the IDs an install refuses.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "runtime/visible_text.h"

namespace e2e {
namespace {

using nlohmann::json;

const char kMainId[] = "TRV.00001234.0001";
const char kAddonId[] = "TRV.000012340.001";
// Equal to both without dots, byte for byte neither.
const char kThirdId[] = "TRV.0000123.40001";

// The first line of an error report: the message without its context lines.
std::string messageOf(const std::string& report) {
    return report.substr(0, report.find("\n   at "));
}

class Site {
  public:
    std::string source(const std::string& name, const std::string& bytes) const {
        const std::string path = installation.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    Outcome install(const std::string& bytes) const {
        return installation.run({"--install", "--source-file=" + source("new.key", bytes)});
    }
    json runJson(const std::vector<std::string>& arguments) const {
        std::vector<std::string> withFormat = arguments;
        withFormat.push_back("--format=json");
        const Outcome outcome = installation.run(withFormat);
        EXPECT_EQ(json::accept(outcome.out), true) << outcome.out;
        return json::accept(outcome.out) ? json::parse(outcome.out) : json();
    }
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        const json listing = runJson({"--list"});
        for (const json& key : listing["keys"]) {
            ids.push_back(key["id"]);
        }
        return ids;
    }
    std::string path(const std::string& relative) const {
        return installation.repository() + "/" + relative;
    }
    std::string registry() const { return readFile(path("registry.xml")); }
    std::vector<std::string> storedKeys() const { return listDirectory(path("keys")); }
    std::string handlerCalls() const {
        return exists(installation.handlerLog()) ? readFile(installation.handlerLog())
                                                 : std::string();
    }

    Installation installation;
};

// The pair as a repository of an earlier version may hold it (an install
// refuses the add-on beside the main key now): both stored by hand, in every
// combination of file-name order and creation order, so that whichever the
// directory lists first, the answer is the same.
struct Layout {
    const char* name;
    bool mainNamedFirst;
    bool mainCreatedFirst;
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class ClashingPair : public ::testing::TestWithParam<Layout> {
  protected:
    void SetUp() override {
        const Layout& layout = GetParam();
        const std::string mainFile = layout.mainNamedFirst ? "keyAAAAAAAA" : "keyZZZZZZZZ";
        const std::string addonFile = layout.mainNamedFirst ? "keyZZZZZZZZ" : "keyAAAAAAAA";
        const auto storeMain = [&] { writeFile(site.path("keys/" + mainFile), main, 0600); };
        const auto storeAddon = [&] { writeFile(site.path("keys/" + addonFile), addon, 0600); };
        if (layout.mainCreatedFirst) {
            storeMain();
            storeAddon();
        } else {
            storeAddon();
            storeMain();
        }
        // A command that opens the repository enters both in "registry.xml".
        const Outcome entered = site.installation.run({"--get-key-number"});
        ASSERT_EQ(entered.exitCode, 0) << entered.out;
        ASSERT_EQ(entered.out.rfind(kMainId, 0), 0u) << entered.out;
        for (const char* id : {kMainId, kAddonId}) {
            ASSERT_NE(site.registry().find(std::string("<name>") + id + "</name>"),
                      std::string::npos);
        }
    }

    Site site;
    const std::string main = issuedKey(kMainId, "tarvo-win");
    const std::string addon = issuedKey(kAddonId, "tarvo-addon");
};

INSTANTIATE_TEST_SUITE_P(Layouts, ClashingPair,
                         ::testing::Values(Layout{"MainNamedAndCreatedFirst", true, true},
                                           Layout{"MainNamedFirstCreatedLast", true, false},
                                           Layout{"MainNamedLastCreatedFirst", false, true},
                                           Layout{"MainNamedAndCreatedLast", false, false}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(ClashingPair, RemovingTheAddonByItsIdRemovesTheAddon) {
    const Outcome removed =
        site.installation.run({"--remove-additional", std::string("--key-file=") + kAddonId});
    EXPECT_EQ(removed.exitCode, 0) << removed.out;
    EXPECT_EQ(site.listedIds(), std::vector<std::string>{kMainId});
    const std::vector<std::string> stored = site.storedKeys();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(readFile(site.path("keys/" + stored[0])), main);
    EXPECT_NE(site.handlerCalls().find(std::string("|remove|--id|") + kAddonId +
                                       "|--product|tarvo-addon\n"),
              std::string::npos)
        << site.handlerCalls();
}

TEST_P(ClashingPair, AnIdThatCouldBeEitherRemovesNeither) {
    const std::string before = site.registry();
    for (const std::string id : {kThirdId, "TRV000012340001"}) {
        const Outcome removed = site.installation.run({"--remove-additional", "--key-file=" + id});
        EXPECT_EQ(removed.exitCode, 1) << id;
        EXPECT_EQ(messageOf(removed.out), "Cannot find a key with ID \"" + id + "\"");
    }
    EXPECT_EQ(site.registry(), before);
    EXPECT_EQ(site.storedKeys().size(), 2u);
    EXPECT_EQ(site.handlerCalls(), "");
}

// The third key is not installed, so automation installs it (and meets the
// refusal below) rather than taking it for either; the check names the pair.
TEST_P(ClashingPair, InspectAndCheckTellTheKeysApart) {
    const json third = site.runJson(
        {"--inspect", "--source-file=" + site.source("third.key", issuedKey(kThirdId, "tarvo-x"))});
    EXPECT_EQ(third["installed"], false) << third;
    const json own =
        site.runJson({"--inspect", "--source-file=" + site.source("addon.key", addon)});
    EXPECT_EQ(own["installed"], true) << own;

    const Outcome check = site.installation.run({"--check", "--format=json"});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    ASSERT_TRUE(json::accept(check.out)) << check.out;
    const json report = json::parse(check.out);
    std::vector<std::string> kinds;
    for (const json& problem : report["problems"]) {
        kinds.push_back(problem["kind"]);
    }
    EXPECT_EQ(kinds, std::vector<std::string>{"key-id-clash"}) << check.out;
}

// With one key of the dots' kind installed, the ID still finds it however
// its dots are written, and the handlers get the ID as it was given.
TEST(KeyIdentity, AnIdEqualWithoutDotsToOneKeyFindsIt) {
    Site site;
    ASSERT_EQ(site.install(issuedKey(kMainId, "tarvo-win")).exitCode, 0);
    const json inspection =
        site.runJson({"--inspect", "--source-file=" +
                                       site.source("dots.key", issuedKey(kThirdId, "tarvo-win"))});
    EXPECT_EQ(inspection["installed"], true) << inspection;

    const Outcome removed =
        site.installation.run({"--remove-additional", "--key-file=TRV000012340001"});
    EXPECT_EQ(removed.exitCode, 0) << removed.out;
    EXPECT_TRUE(site.listedIds().empty());
    EXPECT_NE(site.handlerCalls().find("|remove|--id|TRV000012340001|--product|tarvo-win\n"),
              std::string::npos)
        << site.handlerCalls();
}

TEST(KeyIdentity, AnInstallBesideAKeyOfAnotherProductWithTheSameIdWithoutDotsIsRefused) {
    Site site;
    ASSERT_EQ(site.install(issuedKey(kMainId, "tarvo-win")).exitCode, 0);
    const std::string before = site.registry();
    const std::vector<std::string> stored = site.storedKeys();
    const std::string calls = site.handlerCalls();

    const Outcome refused = site.install(issuedKey(kAddonId, "tarvo-addon"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(messageOf(refused.out),
              std::string("Key ID \"") + kAddonId + "\" is too like the ID of installed key \"" +
                  kMainId +
                  "\" (product \"tarvo-win\"): key IDs are compared with their dots ignored");
    EXPECT_EQ(site.registry(), before);
    EXPECT_EQ(site.storedKeys(), stored);
    EXPECT_TRUE(listDirectory(site.path("backup")).empty());
    EXPECT_EQ(site.handlerCalls(), calls);

    // A key of the main key's own product replaces it instead.
    const Outcome replaced = site.install(issuedKey(kAddonId, "tarvo-win"));
    EXPECT_EQ(replaced.exitCode, 0) << replaced.out;
    EXPECT_EQ(site.listedIds(), std::vector<std::string>{kAddonId});
}

// Key IDs come from customers' documents: one that output could only show
// escaped is refused before anything changes, and the refusal shows it
// escaped; shell metacharacters are text like any other and are kept.
TEST(KeyIdentity, KeyIdsWithControlsBidiControlsOrBrokenUtf8AreRefusedAtInstall) {
    struct Case {
        const char* name;
        std::string id;
        bool refused;
    };
    const Case cases[] = {
        {"terminal title sequence", "ADD\x1B]0;owned\x07.0001", true},
        {"C1 CSI",
         "ADD\xC2\x9B"
         "2J.0001",
         true},
        {"C1 OSC",
         "ADD\xC2\x9D"
         "0;x.0001",
         true},
        {"right-to-left override",
         "ADD\xE2\x80\xAE"
         "1000.0001",
         true},
        {"first strong isolate", "ADD\xE2\x81\xA8.0001", true},
        {"arabic letter mark", "ADD\xD8\x9C.0001", true},
        {"Latin-1 byte", "ADD\xE9.0001", true},
        {"overlong form", "ADD\xC0\xAE.0001", true},
        {"command substitution", "EVIL$(touch${IFS}PWNED).0001", false},
        {"backquotes, semicolon, ampersand", "EVIL`id`;x&y.0001", false},
        {"letters of other scripts", "K\xC3\x89Y-\xD0\x96.0001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        const Outcome outcome = site.install(additionalKey(c.id, "tarvo-addon"));
        if (!c.refused) {
            EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
            EXPECT_EQ(site.listedIds(), std::vector<std::string>{c.id});
            const Outcome removed =
                site.installation.run({"--remove-additional", "--key-file=" + c.id});
            EXPECT_EQ(removed.exitCode, 0) << removed.out;
            EXPECT_TRUE(site.listedIds().empty());
            EXPECT_FALSE(exists(site.installation.base() + "/PWNED"));
            continue;
        }
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(messageOf(outcome.out), "Invalid key ID \"" + RunTime::visibleText(c.id) + "\"");
        EXPECT_TRUE(site.storedKeys().empty());
        EXPECT_EQ(site.handlerCalls(), "");
    }
}

}  // namespace
}  // namespace e2e
