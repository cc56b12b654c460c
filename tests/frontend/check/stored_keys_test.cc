// Which pairs of stored keys the check calls duplicates, and how it names
// the file to move.

#include "frontend/check/stored_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "key/key_readers.h"
#include "support/key_documents.h"

namespace {

// Every stored key sits under /r/keys/ and is parsed from its document by KeyReaders, with the
// bare file name passed alongside.
check::StoredKey stored(const std::string& file, const std::string& document) {
    return {"/r/keys/" + file, kelmar::key::KeyReaders().readKey(document, file)};
}

check::StoredKey single(const std::string& file, const std::string& number,
                        const std::string& product) {
    return stored(file, test_support::propertyKey(number, product));
}

check::StoredKey several(const std::string& file, const std::string& number) {
    // Every multiple-instance key built here has version 0001 and product multi-p; only the number
    // varies.
    return stored(file, test_support::multipleKey(number, "0001", "multi-p"));
}

// Single keys count as duplicates when their products match or fall in one alias group (tarvo-win
// with tarvo-unified, not with tarvo-unix). Multiple-instance keys clash only on an equal number.
// Each key after the first of a group yields one problem: three of one product give 2.
TEST(Duplicates, ArePairsOfWhichOneTakesTheOthersPlace) {
    const struct {
        const char* name;
        std::vector<check::StoredKey> keys;
        std::size_t problems;
    } kCases[] = {
        {"one product, two numbers",
         {single("keyA", "TRV.1.0001", "tarvo-win"), single("keyB", "TRV.2.0001", "tarvo-win")},
         1},
        {"one alias group",
         {single("keyA", "TRV.1.0001", "tarvo-win"), single("keyB", "TRV.2.0001", "tarvo-unified")},
         1},
        {"products of no common group",
         {single("keyA", "TRV.1.0001", "tarvo-win"), single("keyB", "TRV.2.0001", "tarvo-unix")},
         0},
        {"several instances, two numbers", {several("keyA", "MUL.1"), several("keyB", "MUL.2")}, 0},
        {"several instances, one number", {several("keyA", "MUL.1"), several("keyB", "MUL.1")}, 1},
        {"three of one product",
         {single("keyA", "TRV.1.0001", "tarvo-win"), single("keyB", "TRV.2.0001", "tarvo-win"),
          single("keyC", "TRV.3.0001", "tarvo-win")},
         2},
        {"several instances beside a single key of their product",
         {several("keyA", "MUL.1"), single("keyB", "MUL.2.0001", "multi-p")},
         1},
    };
    for (const auto& c : kCases) {
        check::Problems problems;
        // The empty list gives the check no registry name, so no key is marked as the original.
        check::checkDuplicates(c.keys, {}, problems);
        EXPECT_EQ(problems.size(), c.problems) << c.name;
        for (const check::Problem& problem : problems) {
            EXPECT_EQ(problem.kind, check::kind::kDuplicateKey) << c.name;
        }
    }
}

// A product issued for many instances keeps thousands of keys side by
// side; comparing every pair would make the check quadratic in them.
TEST(Duplicates, ManyKeysCostTimeInProportion) {
    // These keys are built in memory field by field rather than parsed from documents.
    const std::size_t kCount = 20000;
    std::vector<check::StoredKey> instances;
    std::vector<check::StoredKey> copies;
    for (std::size_t i = 0; i < kCount; ++i) {
        auto several = std::make_shared<kelmar::key::Key>();
        several->productName = "multi-p";
        several->keyNumber = "MUL." + std::to_string(i);
        several->keyVersion = "0001";
        // Every instance has its own number and instanceId, so none of the 20000 should be
        // reported.
        several->multiple = true;
        several->instanceId = "inst-" + std::to_string(i);
        instances.push_back({"/r/keys/m" + std::to_string(i), several});
        auto single = std::make_shared<kelmar::key::Key>();
        // All copies share product tarvo-win under distinct numbers, so each after the first
        // duplicates the first.
        single->productName = "tarvo-win";
        single->keyNumber = "TRV." + std::to_string(i);
        single->keyVersion = "0001";
        copies.push_back({"/r/keys/s" + std::to_string(i), single});
    }
    const auto started = std::chrono::steady_clock::now();
    check::Problems problems;
    check::checkDuplicates(instances, {}, problems);
    EXPECT_TRUE(problems.empty());
    // Both calls append to one Problems list; the first must have added nothing for the count
    // below to hold.
    check::checkDuplicates(copies, {}, problems);
    // One problem per key after the first, each naming the first.
    ASSERT_EQ(problems.size(), kCount - 1);
    // The shown number joins keyNumber and keyVersion with a dot: "TRV.0" and "0001" give
    // "TRV.0.0001". The last problem still names s0, the first key.
    EXPECT_NE(problems.back().text.find("key TRV.0.0001 (product tarvo-win) in /r/keys/s0 "),
              std::string::npos)
        << problems.back().text;
    // The bound covers both calls on 20000 keys each.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Duplicates, NameTheCopyWhereTheRegistryTellsItFromTheOriginal) {
    const std::vector<check::StoredKey> keys = {single("keyA", "TRV.1.0001", "tarvo-win"),
                                                single("keyB", "TRV.1.0001", "tarvo-win")};
    check::Problems problems;
    // The registry names keyB, so keyA is the copy: its path is the problem's path and the text
    // tells the user to move it.
    check::checkDuplicates(keys, {"keyB"}, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].path, "/r/keys/keyA");
    EXPECT_EQ(problems[0].text,
              "/r/keys/keyA is a copy of /r/keys/keyB (key TRV.1.0001 (product tarvo-win)): move "
              "it out of the keys folder.");

    problems.clear();
    // Without a registry name neither file can be told from the other, and the text asks for one
    // of them to be moved.
    check::checkDuplicates(keys, {}, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].text,
              "/r/keys/keyA and /r/keys/keyB both hold key TRV.1.0001 (product tarvo-win): move "
              "one of them out of the keys folder.");
}

}  // namespace
