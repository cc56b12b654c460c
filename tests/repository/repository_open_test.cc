// Opening a repository: the info check, the load under the shared lock and
// its upgrade, and how registry entries and stored key files are brought in
// line with each other.

#include <gtest/gtest.h>

#include <stdexcept>

#include "key/exceptions.h"
#include "key/filesystem_error.h"
#include "key/unknown_key.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

// The id TRV.00001234.0001 and product tarvo-win of this key are what later assertions look for in
// keyId(), in the active member names and in key_product_name.
const std::string kWinKey = propertyKey("TRV.00001234.0001", "tarvo-win");

// With validation on, opening an empty fixture creates the instances directory and a registry
// whose root holds history and then active, in that order and both empty. The default product name
// is already tarvo-win even though no key is loaded.
TEST(RepositoryOpen, FreshDirectoryGetsHistoryThenActive) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);

    EXPECT_TRUE(test_support::isDirectory(dir / "instances"));
    const XmlRpcValue root = dir.registry();
    EXPECT_EQ(memberNames(root), (std::vector<std::string>{"history", "active"}));
    EXPECT_EQ(root.member("history").itemCount(), 0u);
    EXPECT_EQ(root.member("active").memberCount(), 0u);
    EXPECT_TRUE(repository.keys().empty());
    EXPECT_EQ(repository.defaultProductName(), "tarvo-win");
}

TEST(RepositoryOpen, InfoFileIsChecked) {
    // A case with no info gets no info file at all. A case whose error is empty must open without
    // throwing.
    struct Case {
        const char* name;
        std::optional<std::string> info;  // nothing: no file
        std::string error;                // empty: opens
    };
    const std::string missing = "Cannot open file: %s/info: No such file or directory";
    // The magic line counts only with its newline: "short" lacks the newline and fails, while text
    // after the newline is ignored. A different magic or an empty file gives the same
    // improper-info message.
    const std::vector<Case> cases = {
        {"magic alone", std::string("qv-key-repository-1.0\n"), ""},
        {"magic and more", std::string("qv-key-repository-1.0\nanything"), ""},
        {"missing", std::nullopt, missing},
        {"short", std::string("qv-key-repository-1.0"), "Invalid repository: improper info"},
        {"wrong magic", std::string("qv-key-repository-2.0\nxxxxx"),
         "Invalid repository: improper info"},
        {"empty", std::string(), "Invalid repository: improper info"},
    };
    for (const Case& c : cases) {
        RepositoryDirectory dir;
        // The file is removed first, so the case alone decides whether an info file exists and
        // what it holds.
        test_support::removeTree(dir / "info");
        if (c.info) {
            writeFile(dir / "info", *c.info);
        }
        std::string error = c.error;
        // Only the missing-file message names the path, so its %s is filled with this case's own
        // directory, for example giving "Cannot open file: <dir>/info: No such file or directory".
        if (error == missing) {
            error.replace(error.find("%s"), 2, dir.path());
        }
        if (error.empty()) {
            EXPECT_NO_THROW(Repository(dir.path(), true)) << c.name;
            continue;
        }
        // ADD_FAILURE is reached only if the constructor returned. Otherwise the whole what() text
        // must match.
        try {
            Repository repository(dir.path(), true);
            ADD_FAILURE() << c.name << " opened";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), error) << c.name;
        }
        // Without validation the info file is not looked at.
        EXPECT_NO_THROW(Repository(dir.path(), false)) << c.name;
    }
}

TEST(RepositoryOpen, BrokenRegistryFailsAndIsNeverOverwritten) {
    struct Case {
        const char* name;
        std::string text;
        // The text expected straight after the quoted path. Whatever follows it is parser detail
        // and is only required to exist.
        std::string error;  // after the path
    };
    const std::string parse = "Cannot parse repository file: \"";
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"truncated", registryWith("").substr(0, 60), "\".\nXMLRPC error: "},
        {"not XML-RPC", "<html><body>hello</body></html>", "\".\nXMLRPC error: "},
        {"not XML", "\x01\x02 garbage", "\".\nXMLRPC error: "},
        {"active is a string",
         "<value><struct><member><name>active</name><value><string>x</string></value></member>"
         "</struct></value>",
         "\".\nXMLRPC error: "},
        {"history of strings",
         "<value><struct><member><name>history</name><value><array><data><value>x</value>"
         "</data></array></value></member></struct></value>",
         "\".\nXMLRPC error: "},
    };
    for (const Case& c : cases) {
        RepositoryDirectory dir;
        dir.writeRegistryText(c.text);
        const std::string path = dir / "registry.xml";
        try {
            Repository repository(dir.path(), true);
            ADD_FAILURE() << c.name << " opened";
        } catch (const ExOpenRepositoryRegistry& e) {
            const std::string text = e.what();
            // An empty file has its own message. Every other case is checked on its prefix: parse
            // is 31 characters and c.error is 17, so the first 48 + path.size() characters must
            // match, and at least one more must follow.
            if (c.text.empty()) {
                EXPECT_EQ(text, "Empty repository file: " + path);
            } else {
                EXPECT_EQ(text.substr(0, parse.size() + path.size() + c.error.size()),
                          parse + path + c.error)
                    << c.name;
                EXPECT_GT(text.size(), parse.size() + path.size() + c.error.size()) << c.name;
            }
        }
        // Checked whether or not the open threw, so a failed load never rewrites or truncates the
        // broken file.
        EXPECT_EQ(dir.registryText(), c.text) << c.name;
    }
}

// The constructor creates lock/repository. With its parent directory gone, that creation fails
// with ENOENT, and the error is raised as a FilesystemError rather than as a registry error.
TEST(RepositoryOpen, MissingLockDirectoryIsReported) {
    RepositoryDirectory dir;
    test_support::removeTree(dir / "lock");
    try {
        Repository repository(dir.path(), true);
        ADD_FAILURE() << "opened without a lock directory";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "Cannot create");
        EXPECT_EQ(e.path, dir / "lock/repository");
        EXPECT_EQ(e.errorNumber, ENOENT);
    }
}

TEST(RepositoryOpen, UnreadableKeyFileIsSkippedWithAWarning) {
    RepositoryDirectory dir;
    dir.storeKey("keyGood0001", kWinKey);
    dir.storeKey("keyJunk0001", "not a key at all");
    dir.storeKey("keyAddon001", propertyKey("ADD.00000007.0003", "tarvo-addon"));
    // A subdirectory under keys yields neither a key nor a warning, since the warnings hold only
    // the two entries for the junk file.
    dir.makeDirectory("keys/keyDirectory");
    std::vector<std::string> warnings;
    Repository repository(dir.path(), true, &warnings);

    ASSERT_EQ(repository.keys().size(), 2u);
    // Once from the read-only load, once from the writable load that enters
    // the good keys.
    const std::string warning = "On file:" + (dir / "keys/keyJunk0001") + ": Unknown key format";
    EXPECT_EQ(warnings, std::vector<std::string>(2, warning));
    // Both readable keys are entered under their key ids, each with its file name and product
    // name.
    const XmlRpcValue active = dir.active();
    EXPECT_EQ(active.memberCount(), 2u);
    EXPECT_EQ(stringOf(active.member("TRV.00001234.0001"), "filename"), "keyGood0001");
    EXPECT_EQ(stringOf(active.member("ADD.00000007.0003"), "key_product_name"), "tarvo-addon");
}

TEST(RepositoryOpen, ConsistentRepositoryIsOnlyRead) {
    RepositoryDirectory dir;
    dir.storeKey("keyGood0001", kWinKey);
    { Repository first(dir.path(), true); }
    const std::string text = dir.registryText();
    // The inode tells a rewrite apart from no write at all: a replacement with equal bytes would
    // still change the inode.
    const ino_t inode = inodeOf(dir / "registry.xml");

    Repository second(dir.path(), true);
    EXPECT_EQ(dir.registryText(), text);
    EXPECT_EQ(inodeOf(dir / "registry.xml"), inode) << "a read-only load rewrote the file";

    // A writable load that changes nothing does not write the same bytes
    // again; one that changes something does.
    EXPECT_THROW(second.remove("NO.SUCH", true), ExKeyNotFound);
    EXPECT_EQ(dir.registryText(), text);
    EXPECT_EQ(inodeOf(dir / "registry.xml"), inode) << "an unchanged registry was rewritten";
    // The new key file makes the next writable load enter it. The registry is replaced even though
    // the remove itself fails.
    dir.storeKey("keyGood0002", propertyKey("TRV.00000002.0001", "addon"));
    EXPECT_THROW(second.remove("NO.SUCH", true), ExKeyNotFound);
    EXPECT_NE(dir.registryText(), text);
    EXPECT_NE(inodeOf(dir / "registry.xml"), inode);
}

// An active entry whose file is gone becomes an UnknownKey built only from the entry. The id is
// split at its dot into number ADD and version 00000007.0003, origin is the file name, the update
// ticket comes from key_update_cookie, and the entry stays in active.
TEST(RepositoryOpen, EntryWithoutFileIsKeptAsUnknownKey) {
    RepositoryDirectory dir;
    dir.writeRegistryText(
        registryWith(activeMember("ADD.00000007.0003", "tarvo-addon", "keyGone0001",
                                  stringMember("key_update_cookie", "cookie"))));
    Repository repository(dir.path(), true);

    ASSERT_EQ(repository.keys().size(), 1u);
    const auto unknown = std::dynamic_pointer_cast<UnknownKey>(repository.keys()[0]);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->keyId(), "ADD.00000007.0003");
    EXPECT_EQ(unknown->keyNumber, "ADD");
    EXPECT_EQ(unknown->keyVersion, "00000007.0003");
    EXPECT_EQ(unknown->productName, "tarvo-addon");
    EXPECT_EQ(unknown->origin, "keyGone0001");
    EXPECT_EQ(unknown->updateTicket, "cookie");
    EXPECT_TRUE(dir.active().hasMember("ADD.00000007.0003"));
}

TEST(RepositoryOpen, UnknownKeyIdsSplitIntoNumberAndVersion) {
    struct Case {
        std::string id, number, version;
        bool noSeparator;
    };
    // With a dot, the id is split at the first dot ("A.B.C" gives A and B.C). Without one, the
    // split follows the table, for example 12345 gives 1 and 2345, and 1 gives an empty number. In
    // every case keyId() must rebuild the original id.
    const std::vector<Case> cases = {
        {"12345", "1", "2345", true},
        {"1234", "12", "34", true},
        {"123", "1", "23", true},
        {"1", "", "1", true},
        {"A.B.C", "A", "B.C", false},
        {"ABC.0001", "ABC", "0001", false},
        {"TRV000012340001", "TRV00001234", "0001", true},
    };
    std::string members;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Products differ so that no entry takes another's place.
        members += activeMember(cases[i].id, "product-" + std::to_string(i), "gone" + cases[i].id);
    }
    RepositoryDirectory dir;
    dir.writeRegistryText(registryWith(members));
    Repository repository(dir.path(), true);

    ASSERT_EQ(repository.keys().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Indexing by i also requires keys() to keep the order in which the entries appear in the
        // registry.
        const Key& key = *repository.keys()[i];
        EXPECT_EQ(key.keyNumber, cases[i].number) << cases[i].id;
        EXPECT_EQ(key.keyVersion, cases[i].version) << cases[i].id;
        EXPECT_EQ(key.noVersionSeparator, cases[i].noSeparator) << cases[i].id;
        EXPECT_EQ(key.keyId(), cases[i].id);
    }
}

// A fileless entry is dropped when a stored key shares its product, its product's alias group or
// its file name. The stored key wins, and the conflict is warned about once, not once per load.
TEST(RepositoryOpen, ConflictingEntryWithoutFileIsDropped) {
    struct Case {
        const char* name;
        std::string product;
        std::string filename;
    };
    const std::vector<Case> cases = {
        {"same product", "tarvo-win", "keyGone0001"},
        {"alias group", "tarvo-unified", "keyGone0001"},
        {"same file name", "tarvo-addon", "keyWin00001"},
    };
    for (const Case& c : cases) {
        RepositoryDirectory dir;
        dir.storeKey("keyWin00001", kWinKey);
        dir.writeRegistryText(
            registryWith(activeMember("OLD.00000001.0001", c.product, c.filename)));
        std::vector<std::string> warnings;
        Repository repository(dir.path(), true, &warnings);

        ASSERT_EQ(repository.keys().size(), 1u) << c.name;
        EXPECT_EQ(repository.keys()[0]->keyId(), "TRV.00001234.0001");
        EXPECT_EQ(memberNames(dir.active()), std::vector<std::string>{"TRV.00001234.0001"});
        EXPECT_EQ(warnings,
                  std::vector<std::string>{"On unknown key:OLD.00000001.0001: Parameter conflict"})
            << c.name;
    }
}

// Entries without a product, with an int product, or that are not structs are each dropped with a
// warning. The warnings come in registry order, as "On unknown key:<id>: " followed by some fault
// text. The good entry is kept even though its file is gone.
TEST(RepositoryOpen, BrokenEntriesAreDroppedAndGoodOnesKept) {
    RepositoryDirectory dir;
    dir.writeRegistryText(registryWith(
        "<member><name>NOPRODUCT1</name><value><struct>" + stringMember("filename", "k") +
        "</struct></value></member>"
        "<member><name>INTPRODUCT</name><value><struct><member><name>key_product_name</name>"
        "<value><int>7</int></value></member></struct></value></member>"
        "<member><name>NOTASTRUCT</name><value><string>x</string></value></member>" +
        activeMember("GOOD.0001", "tarvo-addon", "keyGone0001")));
    std::vector<std::string> warnings;
    Repository repository(dir.path(), true, &warnings);

    EXPECT_EQ(memberNames(dir.active()), std::vector<std::string>{"GOOD.0001"});
    ASSERT_EQ(warnings.size(), 3u);
    const char* ids[] = {"NOPRODUCT1", "INTPRODUCT", "NOTASTRUCT"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string prefix = std::string("On unknown key:") + ids[i] + ": ";
        EXPECT_EQ(warnings[i].substr(0, prefix.size()), prefix);
        EXPECT_GT(warnings[i].size(), prefix.size()) << "no fault text";
    }
}

// The string under the stored key's id is replaced by a struct with update_time, filename and
// key_product_name, in that order.
TEST(RepositoryOpen, EntryOfAStoredKeyThatIsNotAStructIsRebuilt) {
    RepositoryDirectory dir;
    dir.storeKey("keyWin00001", kWinKey);
    dir.writeRegistryText(registryWith(
        "<member><name>TRV.00001234.0001</name><value><string>junk</string></value></member>"));
    Repository repository(dir.path(), true);

    const XmlRpcValue entry = dir.active().member("TRV.00001234.0001");
    EXPECT_EQ(memberNames(entry),
              (std::vector<std::string>{"update_time", "filename", "key_product_name"}));
    EXPECT_EQ(stringOf(entry, "filename"), "keyWin00001");
}

// An unknown root member stays first. history is added after active because it was missing. The
// existing update_time is kept rather than reset, and only filename and product are filled in.
TEST(RepositoryOpen, OtherRootMembersAndExistingScheduleSurvive) {
    RepositoryDirectory dir;
    dir.storeKey("keyWin00001", kWinKey);
    dir.writeRegistryText(
        "<value><struct><member><name>panel</name><value><int>3</int></value></member>"
        "<member><name>active</name><value><struct><member><name>TRV.00001234.0001</name>"
        "<value><struct><member><name>update_time</name><value><dateTime.iso8601>"
        "20300102T03:04:05</dateTime.iso8601></value></member></struct></value></member>"
        "</struct></value></member></struct></value>");
    Repository repository(dir.path(), true);

    const XmlRpcValue root = dir.registry();
    EXPECT_EQ(memberNames(root), (std::vector<std::string>{"panel", "active", "history"}));
    const XmlRpcValue entry = root.member("active").member("TRV.00001234.0001");
    EXPECT_EQ(stringOf(entry, "update_time"), "20300102T03:04:05");
    EXPECT_EQ(stringOf(entry, "filename"), "keyWin00001");
    EXPECT_EQ(stringOf(entry, "key_product_name"), "tarvo-win");
}

// The instance file makes the key unreadable instead of merely being ignored. Both loads warn, so
// the warning appears twice.
TEST(RepositoryOpen, InstanceFileOfAKeyWithoutMultipleMakesItUnreadable) {
    RepositoryDirectory dir;
    dir.storeKey("keyWin00001", kWinKey);
    dir.makeDirectory("instances");
    writeFile(dir / "instances/TRV.00001234.0001", "instance-1");
    std::vector<std::string> warnings;
    Repository repository(dir.path(), true, &warnings);

    EXPECT_TRUE(repository.keys().empty());
    const std::string warning =
        "On file:" + (dir / "keys/keyWin00001") + ": InstanceID not required for \"tarvo-win\" key";
    EXPECT_EQ(warnings, std::vector<std::string>(2, warning));
}

TEST(RepositoryOpen, InstanceFileGivesAMultipleKeyItsInstance) {
    RepositoryDirectory dir;
    dir.storeKey("keyMul00001", multipleKey("MUL.0001", "0001", "zur-win"));
    dir.makeDirectory("instances");
    // The content is taken byte for byte: the space and the newline inside it are not trimmed.
    writeFile(dir / "instances/MUL.0001.0001", "instance \n1");
    Repository repository(dir.path(), true);

    ASSERT_EQ(repository.keys().size(), 1u);
    EXPECT_EQ(repository.keys()[0]->instanceId, "instance \n1");
}

}  // namespace
}  // namespace key
}  // namespace kelmar
