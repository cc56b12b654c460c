// The pieces the repository decides with: the replacement rule, the
// update-time draw, key-server addresses in history records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "key/unknown_key.h"
#include "repository/active_entry.h"
#include "repository/key_replacement.h"
#include "repository/removal_record.h"
#include "repository/update_time_draw.h"

namespace kelmar {
namespace key {
namespace {

// Sets the product, number, multiple flag, instance and origin that the replacement cases vary.
// The version is fixed, and instance and origin default to empty.
std::shared_ptr<Key> keyOf(const std::string& product, const std::string& number,
                           bool multiple = false, const std::string& instance = "",
                           const std::string& origin = "") {
    auto key = std::make_shared<UnknownKey>();
    key->productName = product;
    key->keyNumber = number;
    key->keyVersion = "0001";
    key->multiple = multiple;
    key->instanceId = instance;
    key->origin = origin;
    return key;
}

// Keys of one product replace each other unless both are multiple; then a same key number or a
// same non-empty instance is needed, and two empty instances do not count as a match. Products of
// one alias group replace each other. With compareOrigin, a shared origin makes keys of different
// products replace each other.
TEST(Replaces, ProductsInstancesAndOrigins) {
    struct Case {
        const char* name;
        std::shared_ptr<Key> candidate, other;
        bool compareOrigin, expected;
    };
    const std::vector<Case> cases = {
        {"same product", keyOf("p", "1"), keyOf("p", "2"), false, true},
        {"other product", keyOf("p", "1"), keyOf("q", "1"), false, false},
        {"multiple, same number", keyOf("p", "1"), keyOf("p", "1", true, "x"), false, true},
        {"multiple, other number and instance", keyOf("p", "1", true, "a"),
         keyOf("p", "2", true, "b"), false, false},
        {"multiple, same instance", keyOf("p", "1", true, "a"), keyOf("p", "2", true, "a"), false,
         true},
        {"multiple, both instances empty", keyOf("p", "1", true), keyOf("p", "2", true), false,
         false},
        {"alias group", keyOf("zur-win", "1"), keyOf("zur-unified", "2"), false, true},
        {"no common group", keyOf("tarvo-unix", "1"), keyOf("tarvo-win", "2"), false, false},
        {"same origin", keyOf("p", "1", false, "", "keyA"), keyOf("q", "2", false, "", "keyA"),
         true, true},
        {"same origin not compared", keyOf("p", "1", false, "", "keyA"),
         keyOf("q", "2", false, "", "keyA"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaces(*c.candidate, *c.other, c.compareOrigin), c.expected) << c.name;
    }
    // Pins the alias table at four groups, so a change to the table fails here as well as in the
    // cases.
    EXPECT_EQ(aliasGroups().size(), 4u);
}

// The index answers what a scan of replaces() over the same keys answers,
// for sets of keys drawn from values that make every rule of replaces() and
// every alias group come into play.
TEST(ReplacementIndex, AgreesWithAScanOfReplaces) {
    const std::vector<std::string> products = {
        "p", "q", "tarvo-win", "tarvo-unix", "tarvo-unified", "zur-win", "zur-unix", "zur-unified"};
    // Two numbers, three instances and three origins keep collisions frequent, so same-number,
    // same-instance and same-origin matches all occur often.
    const std::vector<std::string> numbers = {"1", "2"};
    const std::vector<std::string> instances = {"", "a", "b"};
    const std::vector<std::string> origins = {"", "keyA", "keyB"};
    // A fixed seed draws the same 3000 rounds on every run, so the round number in a failure
    // message can be reproduced.
    std::mt19937 random(14);
    const auto pick = [&](const std::vector<std::string>& values) {
        return values[random() % values.size()];
    };
    const auto draw = [&] {
        return keyOf(pick(products), pick(numbers), random() % 2 == 0, pick(instances),
                     pick(origins));
    };
    std::size_t replaced = 0;
    std::size_t kept = 0;
    for (int round = 0; round < 3000; ++round) {
        // Zero to three keys go into the index; with zero keys any_of gives false, so an empty
        // index must answer false too.
        std::vector<std::shared_ptr<Key>> added(random() % 4);
        ReplacementIndex index;
        for (std::shared_ptr<Key>& key : added) {
            key = draw();
            index.add(*key);
        }
        const std::shared_ptr<Key> other = draw();
        // Each drawn set is asked both with and without origins, and each answer counts towards
        // replaced or kept.
        for (const bool compareOrigin : {false, true}) {
            const bool scanned = std::any_of(added.begin(), added.end(), [&](const auto& key) {
                return replaces(*key, *other, compareOrigin);
            });
            ASSERT_EQ(index.anyReplacedBy(*other, compareOrigin), scanned)
                << "round " << round << ", other " << other->productName << "/" << other->keyNumber
                << "/" << other->multiple << "/" << other->instanceId << "/" << other->origin
                << ", compareOrigin " << compareOrigin;
            ++(scanned ? replaced : kept);
        }
    }
    // Both answers came up often enough to mean something.
    EXPECT_GT(replaced, 1000u);
    EXPECT_GT(kept, 1000u);
}

TEST(SameKeyId, IgnoresDotsOnly) {
    // Dots are dropped before comparing, so ".." equals the empty ID, but letter case and other
    // separators still count.
    EXPECT_TRUE(sameKeyId("A.B.C", "ABC"));
    EXPECT_TRUE(sameKeyId("..", ""));
    EXPECT_FALSE(sameKeyId("A.B", "a.b"));
    EXPECT_FALSE(sameKeyId("AB", "A-B"));
}

TEST(UpdateTimeDraw, FollowsTheDrand48Sequence) {
    // For each seed, the generator must give lrand48's first thousand outputs; the ASSERT stops at
    // the first difference, with the seed and draw index in the message.
    for (long seed : {0L, 1L, 1700000000L + 4242, -5L, 0x1234567890L}) {
        Drand48Generator generator(seed);
        ::srand48(seed);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(long(generator.next()), ::lrand48()) << "seed " << seed << " draw " << i;
        }
    }
}

// An output beyond the last whole bucket of the day is drawn again, not
// folded into the day. With seed 445613 libc's lrand48 first gives
// 2147482434, past 86400 buckets of 24855; its next two outputs lie in the
// buckets of seconds 36326 and 3355.
TEST(UpdateTimeDraw, OutputBeyondTheLastWholeBucketIsDrawnAgain) {
    ::srand48(445613);
    // If libc's sequence differs, the test fails here instead of failing the later checks for an
    // unrelated reason.
    ASSERT_EQ(::lrand48(), 2147482434L);
    Drand48Generator generator(445613);
    // below() discards the first output and answers from the next two, in order.
    EXPECT_EQ(generator.below(kSecondsPerDay), 36326u);
    EXPECT_EQ(generator.below(kSecondsPerDay), 3355u);
}

TEST(UpdateTimeDraw, EveryDrawIsASecondOfTheDay) {
    Drand48Generator generator(77);
    for (int i = 0; i < 10000; ++i) {
        // below() must stay under its bound for any output, and so must drawSecondOfDay().
        ASSERT_LT(generator.below(kSecondsPerDay), kSecondsPerDay);
    }
    for (int i = 0; i < 100; ++i) {
        ASSERT_LT(drawSecondOfDay(), kSecondsPerDay);
    }
}

TEST(NormalizeServerUrl, MapsLegacyEndpointsToTheCurrentOne) {
    // The empty URL and the listed old host or port forms map to the current endpoint with its
    // /xmlrpc path, and an old form followed by a path keeps that path on the new host. Other
    // hosts, other paths and a URL without a trailing slash stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"", "https://keys.tarvo.example:443/xmlrpc"},
        {"https://keys.tarvo.example:443/", "https://keys.tarvo.example:443/xmlrpc"},
        {"https://keys.tarvo.example:5224/", "https://keys.tarvo.example:443/xmlrpc"},
        {"https://keys1.tarvo.example:5224/", "https://keys.tarvo.example:443/xmlrpc"},
        {"https://keys2.tarvo.example:5224/", "https://keys.tarvo.example:443/xmlrpc"},
        {"https://keys1.tarvo.example:5224/xmlrpc/v2", "https://keys.tarvo.example:443/xmlrpc/v2"},
        {"https://keys.tarvo.example:443/other", "https://keys.tarvo.example:443/other"},
        {"https://mirror.example.net:8443/", "https://mirror.example.net:8443/"},
        {"https://keys.tarvo.example:5224", "https://keys.tarvo.example:5224"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeServerUrl(c.first), c.second) << c.first;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
