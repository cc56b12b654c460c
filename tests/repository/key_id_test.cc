// Key IDs: which installed key an ID names, in the lookup and in the
// repository's lookups, removals and loads; which installs would leave two
// keys a lookup cannot tell apart; and which texts may be key IDs at all.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "key/unknown_key.h"
#include "repository/key_id_match.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {
namespace {

using Keys = std::vector<std::shared_ptr<Key>>;

// A key whose ID is `id` exactly (split at its first dot, as the registry
// splits an entry's name).
std::shared_ptr<Key> keyWithId(const std::string& id, const std::string& product = "p") {
    auto key = std::make_shared<UnknownKey>();
    const std::size_t dot = id.find('.');
    key->keyNumber = id.substr(0, dot);
    key->keyVersion = dot == std::string::npos ? std::string() : id.substr(dot + 1);
    key->noVersionSeparator = dot == std::string::npos;
    key->productName = product;
    return key;
}

Keys keysWithIds(const std::vector<std::string>& ids) {
    Keys keys;
    for (const std::string& id : ids) {
        keys.push_back(keyWithId(id));
        EXPECT_EQ(keys.back()->keyId(), id);
    }
    return keys;
}

TEST(FindKeyById, ExactMatchFirstThenTheOneMatchWithoutDots) {
    const std::optional<std::size_t> none;
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        std::string wanted;
        std::optional<std::size_t> found;
    };
    const Case cases[] = {
        {"exact", {"TRV.00001234.0001"}, "TRV.00001234.0001", 0},
        {"dots left out", {"TRV.00001234.0001"}, "TRV000012340001", 0},
        {"dots elsewhere", {"TRV.00001234.0001"}, "T.RV00001234000.1", 0},
        {"exact wins over an earlier key equal without dots",
         {"TRV.00001234.0001", "TRV.000012340.001"},
         "TRV.000012340.001",
         1},
        {"exact wins over a later key equal without dots",
         {"TRV.00001234.0001", "TRV.000012340.001"},
         "TRV.00001234.0001",
         0},
        {"two keys equal only without dots: ambiguous",
         {"TRV.00001234.0001", "TRV.000012340.001"},
         "TRV.0000123.40001",
         none},
        {"ambiguous without dots at all",
         {"TRV.00001234.0001", "TRV.000012340.001"},
         "TRV000012340001",
         none},
        {"two files of one key are one key",
         {"ADD.0001", "TRV.00001234.0001", "TRV.00001234.0001"},
         "TRV000012340001",
         1},
        {"a third ID makes it ambiguous",
         {"TRV.00001234.0001", "TRV.00001234.0001", "TRV000012340001"},
         "TRV0000.12340001",
         none},
        {"no match", {"TRV.00001234.0001"}, "TRV.00001234.0002", none},
        {"case is not ignored", {"TRV.00001234.0001"}, "trv.00001234.0001", none},
        {"an empty repository", {}, "TRV.00001234.0001", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findKeyById(keysWithIds(c.installed), c.wanted), c.found);
    }
}

TEST(KeyIdCollision, AnInstalledKeyEqualWithoutDotsThatStaysIsOne) {
    const Keys installed = {keyWithId("ADD.0001", "addon"),
                            keyWithId("TRV.00001234.0001", "tarvo-win")};
    const std::shared_ptr<Key> addon = keyWithId("TRV.000012340.001", "addon");

    EXPECT_EQ(keyIdCollision(*addon, installed, {}), installed[1]);
    // The key it replaces goes: no pair is left.
    EXPECT_EQ(keyIdCollision(*addon, installed, {installed[1]}), nullptr);
    // The same ID is the plainest collision there is.
    EXPECT_EQ(keyIdCollision(*keyWithId("ADD.0001", "other"), installed, {}), installed[0]);
    EXPECT_EQ(keyIdCollision(*keyWithId("TRV.00001234.0002", "addon"), installed, {}), nullptr);
    EXPECT_EQ(keyIdCollision(*addon, {}, {}), nullptr);
}

// A main key and an add-on of another product whose IDs differ only in the
// dots, as a repository of an earlier version may hold them (an install
// refuses the pair now): both are stored by hand and entered by the load.
// Each file name takes each key in turn, so that both directory orders are
// met.
const char kMainId[] = "TRV.00001234.0001";
const char kAddonId[] = "TRV.000012340.001";
const char kThirdId[] = "TRV.0000123.40001";

class ClashingPair : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        const bool mainFirst = GetParam();
        dir_.storeKey(mainFirst ? "keyAAAA0001" : "keyZZZZ0001", main_);
        dir_.storeKey(mainFirst ? "keyZZZZ0001" : "keyAAAA0001", addon_);
    }

    testing::RepositoryDirectory dir_;
    const std::string main_ = testing::propertyKey(kMainId, "tarvo-win");
    const std::string addon_ = testing::propertyKey(kAddonId, "tarvo-addon");
};

INSTANTIATE_TEST_SUITE_P(BothOrders, ClashingPair, ::testing::Bool());

template <typename Call>
std::string errorText(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST_P(ClashingPair, EachExactIdFindsItsOwnKeyAndAnAmbiguousOneNeither) {
    Repository repository(dir_.path(), true);
    ASSERT_EQ(repository.keys().size(), 2u);
    EXPECT_EQ(repository.keys()[repository.findById(kMainId)]->productName, "tarvo-win");
    EXPECT_EQ(repository.keys()[repository.findById(kAddonId)]->productName, "tarvo-addon");
    for (const std::string id : {kThirdId, "TRV000012340001", "TRV.00001234.0001."}) {
        EXPECT_EQ(errorText([&] { repository.findById(id); }),
                  "Cannot find a key with ID \"" + id + "\"");
    }
}

TEST_P(ClashingPair, RemovingByTheAddonsIdRemovesTheAddon) {
    Repository repository(dir_.path(), true);
    repository.remove(kAddonId, true);

    EXPECT_EQ(testing::memberNames(dir_.active()), std::vector<std::string>{kMainId});
    ASSERT_EQ(dir_.storedKeys().size(), 1u);
    EXPECT_EQ(dir_.stored(dir_.storedKeys()[0]), main_);
    EXPECT_EQ(testing::stringOf(dir_.history().itemAt(0), "key_number"), kAddonId);
    EXPECT_EQ(dir_.handlerCalls().back(),
              dir_.path() + "|remove|--id|" + kAddonId + "|--product|tarvo-addon");
}

TEST_P(ClashingPair, AnAmbiguousIdRemovesNothing) {
    Repository repository(dir_.path(), true);
    const std::string before = dir_.registryText();
    EXPECT_EQ(errorText([&] { repository.remove(kThirdId, true); }),
              std::string("Cannot find a key with ID \"") + kThirdId + "\"");
    EXPECT_EQ(dir_.registryText(), before);
    EXPECT_EQ(dir_.storedKeys().size(), 2u);
    EXPECT_TRUE(dir_.handlerCalls().empty());
}

// An entry belongs to the stored key of its very ID: the add-on's entry,
// whose file is gone, is not the main key's (which would hide the add-on and
// let its removal take the main key), but the unknown key it stands for.
TEST(KeyIdEntries, AnEntryEqualOnlyWithoutDotsIsAnotherKeys) {
    testing::RepositoryDirectory dir;
    const std::string mainFile =
        dir.storeKey("keyMain0001", testing::propertyKey(kMainId, "tarvo-win"));
    dir.writeRegistryText(
        testing::registryWith(testing::activeMember(kMainId, "tarvo-win", mainFile) +
                              testing::activeMember(kAddonId, "tarvo-addon", "keyGone0001")));
    {
        Repository repository(dir.path(), true);
        ASSERT_EQ(repository.keys().size(), 2u);
        const auto& unknown = repository.keys()[repository.findById(kAddonId)];
        EXPECT_TRUE(std::dynamic_pointer_cast<UnknownKey>(unknown));
        EXPECT_EQ(unknown->productName, "tarvo-addon");
        EXPECT_EQ(testing::memberNames(dir.active()),
                  (std::vector<std::string>{kMainId, kAddonId}));
    }
    {
        Repository readOnly(dir.path(), true, nullptr, Repository::ReadOnly());
        EXPECT_EQ(readOnly.keys().size(), 2u);
    }
    Repository repository(dir.path(), true);
    repository.remove(kAddonId, false);
    EXPECT_EQ(testing::memberNames(dir.active()), std::vector<std::string>{kMainId});
    EXPECT_EQ(dir.storedKeys(), std::vector<std::string>{mainFile});
}

// An entry of the same product under such an ID is a key the stored one
// takes the place of, and goes as any such entry goes.
TEST(KeyIdEntries, AnEntryOfTheSameProductEqualOnlyWithoutDotsIsDropped) {
    testing::RepositoryDirectory dir;
    const std::string mainFile =
        dir.storeKey("keyMain0001", testing::propertyKey(kMainId, "tarvo-win"));
    dir.writeRegistryText(
        testing::registryWith(testing::activeMember(kMainId, "tarvo-win", mainFile) +
                              testing::activeMember(kAddonId, "tarvo-win", "keyGone0001")));
    std::vector<std::string> warnings;
    Repository repository(dir.path(), true, &warnings);
    ASSERT_EQ(repository.keys().size(), 1u);
    EXPECT_EQ(repository.keys()[0]->keyId(), kMainId);
    EXPECT_EQ(warnings, std::vector<std::string>{std::string("On unknown key:") + kAddonId +
                                                 ": Parameter conflict"});
    EXPECT_EQ(testing::memberNames(dir.active()), std::vector<std::string>{kMainId});
}

// An install that would leave two keys whose IDs are equal without the dots
// is refused before anything changes; a key that replaces the installed one
// leaves no such pair.
TEST(KeyIdInstall, AKeyTooLikeAnInstalledKeysIdIsRefused) {
    struct Case {
        const char* name;
        std::string document;
        std::string refusal;  // empty: installed, replacing the main key
    };
    const std::string tooLike = std::string("\" is too like the ID of installed key \"") + kMainId +
                                "\" (product \"tarvo-win\"): key IDs are compared with their dots "
                                "ignored";
    const Case cases[] = {
        {"add-on of another product", testing::propertyKey(kAddonId, "tarvo-addon"),
         std::string("Key ID \"") + kAddonId + tooLike},
        {"additional key of another product", test_support::additionalKey(kThirdId, "tarvo-addon"),
         std::string("Key ID \"") + kThirdId + tooLike},
        {"the very ID, another product", testing::propertyKey(kMainId, "tarvo-addon"),
         std::string("Key ID \"") + kMainId + tooLike},
        {"the same product", testing::propertyKey(kAddonId, "tarvo-win"), ""},
        {"a product of its alias group", testing::propertyKey(kThirdId, "tarvo-unified"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        repository.install(testing::propertyKey(kMainId, "tarvo-win"), true, "");
        const std::string before = dir.registryText();
        const std::vector<std::string> stored = dir.storedKeys();

        const std::string error = errorText([&] { repository.install(c.document, true, ""); });
        if (c.refusal.empty()) {
            EXPECT_EQ(error, "(no error)");
            ASSERT_EQ(repository.keys().size(), 1u);
            EXPECT_EQ(dir.backups().size(), 1u);
            continue;
        }
        EXPECT_EQ(error, c.refusal);
        EXPECT_EQ(dir.registryText(), before);
        EXPECT_EQ(dir.storedKeys(), stored);
        EXPECT_TRUE(dir.backups().empty());
        EXPECT_EQ(dir.handlerCalls().size(), 1u);
    }
}

// An ID that output could only show escaped is refused, with the ID shown
// escaped; shell metacharacters and letters of any script are text like any
// other and install.
TEST(KeyIdInstall, ControlAndBidirectionalCharactersAndBrokenUtf8AreRefused) {
    struct Case {
        const char* name;
        std::string id;
        bool refused;
    };
    const Case cases[] = {
        {"escape sequence", "ADD\x1B]0;owned\x07.0001", true},
        {"C1 CSI U+009B",
         "ADD\xC2\x9B"
         "2J.0001",
         true},
        {"C1 OSC U+009D", "ADD\xC2\x9D.0001", true},
        {"C1 U+0080", "ADD\xC2\x80.0001", true},
        {"right-to-left override U+202E",
         "ADD\xE2\x80\xAE"
         "1000.0001",
         true},
        {"left-to-right mark U+200E", "ADD\xE2\x80\x8E.0001", true},
        {"right-to-left mark U+200F", "ADD\xE2\x80\x8F.0001", true},
        {"embedding U+202A", "ADD\xE2\x80\xAA.0001", true},
        {"isolate U+2066", "ADD\xE2\x81\xA6.0001", true},
        {"pop isolate U+2069", "ADD\xE2\x81\xA9.0001", true},
        {"arabic letter mark U+061C", "ADD\xD8\x9C.0001", true},
        {"Latin-1 byte", "ADD\xE9.0001", true},
        {"lone continuation byte", "ADD\x80.0001", true},
        {"truncated sequence", "ADD\xE2\x80.0001", true},
        {"overlong form", "ADD\xC0\xAE.0001", true},
        {"surrogate", "ADD\xED\xA0\x80.0001", true},
        {"command substitution", "EVIL$(touch${IFS}PWNED).0001", false},
        {"backquotes, semicolon, pipe", "EVIL`id`;a|b&c.0001", false},
        {"letters of other scripts", "K\xC3\x89Y-\xD0\x96-\xE2\x82\xAC.0001", false},
        {"U+00A0, just past the C1 controls", "ADD\xC2\xA0.0001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        const std::string error = errorText([&] {
            repository.install(test_support::additionalKey(c.id, "tarvo-addon"), true, "");
        });
        if (!c.refused) {
            EXPECT_EQ(error, "(no error)");
            Repository reopened(dir.path(), true);
            ASSERT_EQ(reopened.keys().size(), 1u);
            EXPECT_EQ(reopened.keys()[0]->keyId(), c.id);
            EXPECT_EQ(testing::memberNames(dir.active()), std::vector<std::string>{c.id});
            continue;
        }
        EXPECT_EQ(error, "Invalid key ID \"" + RunTime::visibleText(c.id) + "\"");
        EXPECT_NE(RunTime::visibleText(c.id), c.id);
        EXPECT_TRUE(dir.storedKeys().empty());
        EXPECT_TRUE(dir.handlerCalls().empty());
    }
}
}  // namespace
}  // namespace key
}  // namespace kelmar
