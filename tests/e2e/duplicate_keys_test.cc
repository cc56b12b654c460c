// A repository that holds two keys of one single-instance product, as an
// older version could leave it or as someone may put them into "keys" by
// hand, is healed by the next install of that product: the new key is the
// only one left, and each key taken out has its backup and history record.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/installation.h"

namespace e2e {
namespace {

const char kProduct[] = "tarvo-win";
const char kFirstId[] = "TRV.00000001.0001";
const char kSecondId[] = "TRV.00000002.0001";
const char kNewId[] = "TRV.00000003.0001";

// The string members of each struct in the registry's "history" array, read
// from the text: the records hold no nested structs.
std::vector<std::map<std::string, std::string>> historyRecords(const std::string& registry) {
    std::vector<std::map<std::string, std::string>> records;
    const std::size_t start = registry.find("<name>history</name>");
    if (start == std::string::npos) {
        return records;
    }
    const std::size_t end = registry.find("</array>", start);
    const std::string history = registry.substr(start, end - start);
    static const std::regex record("<struct>([\\s\\S]*?)</struct>");
    static const std::regex member(
        "<name>([^<]*)</name>\\s*<value>\\s*(?:<string>)?([^<]*)(?:</string>)?\\s*</value>");
    for (std::sregex_iterator it(history.begin(), history.end(), record), last; it != last; ++it) {
        std::map<std::string, std::string> fields;
        const std::string body = (*it)[1];
        for (std::sregex_iterator m(body.begin(), body.end(), member); m != last; ++m) {
            fields[(*m)[1]] = (*m)[2];
        }
        records.push_back(fields);
    }
    return records;
}

struct Seed {
    const char* name;
    // Whether a reading command runs first, so that registry.xml names both
    // keys before the install (as an older version left it) instead of the
    // install finding two files nothing names.
    bool registeredFirst;
};

void PrintTo(const Seed& seed, std::ostream* out) {
    *out << seed.name;
}

class DuplicateKeys : public ::testing::TestWithParam<Seed> {};

TEST_P(DuplicateKeys, TheNextInstallTakesOutBothAndKeepsEach) {
    Installation site;
    const std::string keys = site.repository() + "/keys";
    const std::string first = issuedKey(kFirstId, kProduct);
    const std::string second = issuedKey(kSecondId, kProduct);
    const std::string fresh = issuedKey(kNewId, kProduct);
    writeFile(keys + "/keyHand0001", first, 0600);
    writeFile(keys + "/keyHand0002", second, 0600);
    if (GetParam().registeredFirst) {
        const Outcome read = site.run({"--get-key-number"});
        ASSERT_EQ(read.exitCode, 0) << read.out;
        const std::string registry = readFile(site.repository() + "/registry.xml");
        ASSERT_NE(registry.find(std::string("<name>") + kFirstId + "</name>"), std::string::npos);
        ASSERT_NE(registry.find(std::string("<name>") + kSecondId + "</name>"), std::string::npos);
    }

    writeFile(site.base() + "/new.key", fresh);
    const Outcome install = site.run({"--install", "--source-file=" + site.base() + "/new.key"});
    ASSERT_EQ(install.exitCode, 0) << install.out;
    EXPECT_EQ(install.out, "");

    // Exactly one key of the product: the new one.
    const std::vector<std::string> stored = listDirectory(keys);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(readFile(keys + "/" + stored[0]), fresh);
    const std::string registry = readFile(site.repository() + "/registry.xml");
    EXPECT_NE(registry.find(std::string("<name>") + kNewId + "</name>"), std::string::npos);

    // Each old key has its history record naming its backup.
    const std::vector<std::map<std::string, std::string>> records = historyRecords(registry);
    for (const auto& [id, document] : {std::pair<std::string, std::string>{kFirstId, first},
                                       std::pair<std::string, std::string>{kSecondId, second}}) {
        const auto record = std::find_if(records.begin(), records.end(), [&](const auto& fields) {
            return fields.count("key_number") && fields.at("key_number") == id;
        });
        ASSERT_NE(record, records.end()) << id << " has no history record in\n" << registry;
        ASSERT_EQ(record->count("filename"), 1u) << id;
        EXPECT_EQ(readFile(site.repository() + "/backup/" + record->at("filename")), document)
            << id;
    }
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(listDirectory(site.repository() + "/backup").size(), 2u);

    const Outcome number = site.run({"--get-key-number"});
    EXPECT_EQ(number.exitCode, 0) << number.out;
    EXPECT_EQ(number.out, kNewId);
    EXPECT_EQ(site.run({"--fetch"}).out, fresh);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DuplicateKeys,
                         ::testing::Values(Seed{"FilesOnly", false},
                                           Seed{"NamedByTheRegistry", true}),
                         [](const ::testing::TestParamInfo<Seed>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
