// Installing keys: which installed key a new one replaces, what the
// replaced key leaves in "backup" and the history, the update schedule, and
// that no failure loses the key a product already has.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <regex>
#include <stdexcept>

#include "key/exceptions.h"
#include "key/filesystem_error.h"
#include "key/unknown_key.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

const std::string kWinKey = propertyKey("TRV.00001234.0001", "tarvo-win");

// Builds the line the recorder writes for one install: repository path, "install", the ID and the
// product, plus --replace with the replaced ID when there is one, all joined by '|'.
std::string installCall(const RepositoryDirectory& dir, const std::string& id,
                        const std::string& product, const std::string& replaced = "") {
    std::string call = dir.path() + "|install|--id|" + id + "|--product|" + product;
    return replaced.empty() ? call : call + "|--replace|" + replaced;
}

TEST(RepositoryInstall, IntoAnEmptyRepository) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(kWinKey, true, "");

    const std::vector<std::string> stored = dir.storedKeys();
    ASSERT_EQ(stored.size(), 1u);
    // The stored file name comes from keyTemplate: the "key" prefix and eight drawn letters or
    // digits.
    EXPECT_TRUE(std::regex_match(stored[0], std::regex("key[A-Za-z0-9]{8}"))) << stored[0];
    EXPECT_EQ(dir.stored(stored[0]), kWinKey);

    const XmlRpcValue active = dir.active();
    EXPECT_EQ(memberNames(active), std::vector<std::string>{"TRV.00001234.0001"});
    const XmlRpcValue entry = active.member("TRV.00001234.0001");
    // An install writes these three members in this order.
    EXPECT_EQ(memberNames(entry),
              (std::vector<std::string>{"update_time", "filename", "key_product_name"}));
    EXPECT_EQ(stringOf(entry, "filename"), stored[0]);
    EXPECT_EQ(stringOf(entry, "key_product_name"), "tarvo-win");
    EXPECT_EQ(dir.history().itemCount(), 0u);
    EXPECT_TRUE(dir.backups().empty());

    ASSERT_EQ(repository.keys().size(), 1u);
    // The loaded key's origin is the name of its stored file, the same name the active entry holds
    // as filename.
    EXPECT_EQ(repository.keys()[0]->origin, stored[0]);
    EXPECT_EQ(dir.handlerCalls(),
              std::vector<std::string>{installCall(dir, "TRV.00001234.0001", "tarvo-win")});
    // The recorder succeeded, so no handler error is recorded.
    EXPECT_TRUE(repository.errors().empty());
}

TEST(RepositoryInstall, ReplacementFollowsProductsAndAliasGroups) {
    struct Case {
        std::string installed, added;
        bool replaces;
    };
    // Product names compare case-sensitively. Within one family, the win, unix and unified
    // products replace each other only in pairs that include unified; win and unix, and products
    // of different families, stand side by side.
    const std::vector<Case> cases = {
        {"tarvo-win", "tarvo-win", true},     {"tarvo-win", "tarvo-unified", true},
        {"tarvo-unified", "tarvo-win", true}, {"tarvo-unix", "tarvo-unified", true},
        {"zur-unix", "zur-unified", true},    {"zur-unified", "zur-win", true},
        {"tarvo-win", "tarvo-unix", false},   {"zur-win", "zur-unix", false},
        {"tarvo-win", "zur-win", false},      {"tarvo-addon", "tarvo-Addon", false},
    };
    for (const Case& c : cases) {
        RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        repository.install(propertyKey("OLD.00000001.0001", c.installed), true, "");
        repository.install(propertyKey("NEW.00000002.0001", c.added), true, "");

        const std::string label = c.installed + " <- " + c.added;
        // With a replacement only the new file remains, the old ID leaves active, and the handler
        // is told the old ID through --replace.
        EXPECT_EQ(dir.storedKeys().size(), c.replaces ? 1u : 2u) << label;
        EXPECT_EQ(dir.active().hasMember("OLD.00000001.0001"), !c.replaces) << label;
        EXPECT_EQ(dir.handlerCalls().back(), installCall(dir, "NEW.00000002.0001", c.added,
                                                         c.replaces ? "OLD.00000001.0001" : ""))
            << label;
    }
}

TEST(RepositoryInstall, MultipleInstanceKeysStandSideBySide) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    // Each multiple key's instance is written to instances/<key ID>. Both keys stay active because
    // their numbers and instances differ.
    repository.install(multipleKey("MUL.0001", "0001", "zur-win"), true, "inst-a");
    repository.install(multipleKey("MUL.0002", "0001", "zur-win"), true, "inst-b");

    EXPECT_EQ(dir.storedKeys().size(), 2u);
    EXPECT_EQ(readFile(dir / "instances/MUL.0001.0001"), "inst-a");
    EXPECT_EQ(readFile(dir / "instances/MUL.0002.0001"), "inst-b");
    EXPECT_EQ(memberNames(dir.active()),
              (std::vector<std::string>{"MUL.0001.0001", "MUL.0002.0001"}));

    // Same key number, another version: replaces the first.
    repository.install(multipleKey("MUL.0001", "0002", "zur-win"), true, "inst-c");
    EXPECT_EQ(dir.handlerCalls().back(),
              installCall(dir, "MUL.0001.0002", "zur-win", "MUL.0001.0001"));
    // Another key number, the second's instance: replaces the second.
    repository.install(multipleKey("MUL.0003", "0001", "zur-win"), true, "inst-b");
    EXPECT_EQ(dir.handlerCalls().back(),
              installCall(dir, "MUL.0003.0001", "zur-win", "MUL.0002.0001"));

    // After the two replacements the remaining keys are MUL.0001.0002 with inst-c and
    // MUL.0003.0001 with inst-b. Sorting removes the order of keys() from the check.
    Repository reopened(dir.path(), true);
    ASSERT_EQ(reopened.keys().size(), 2u);
    std::vector<std::string> instances;
    for (const auto& key : reopened.keys()) {
        instances.push_back(key->instanceId);
    }
    std::sort(instances.begin(), instances.end());
    EXPECT_EQ(instances, (std::vector<std::string>{"inst-b", "inst-c"}));
    // A replaced multiple-instance key keeps its instance in the record.
    const XmlRpcValue history = dir.history();
    // Newest first: the second replacement, of inst-b's key, is item 0, and the first, of inst-a's
    // key, is item 1.
    ASSERT_EQ(history.itemCount(), 2u);
    EXPECT_EQ(stringOf(history.itemAt(0), "instance_id"), "inst-b");
    EXPECT_EQ(stringOf(history.itemAt(1), "instance_id"), "inst-a");
}

TEST(RepositoryInstall, UpdateTimeFollowsTheUpdateDate) {
    struct Case {
        std::string dateProperty;  // empty: none
        std::string expected;      // "day" for a drawn time on 2030-01-15
    };
    // No date and the value 20400000 give the string "never", "0" gives "instant", and 20300115
    // gives a date-time on that day.
    const std::vector<Case> cases = {
        {"", "never"},
        {property("license_update_date", "20400000"), "never"},
        {property("license_update_date", "0"), "instant"},
        {property("license_update_date", "20300115"), "day"},
    };
    for (const Case& c : cases) {
        RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        // Several installs of the same key: each draws anew, each stays on the day.
        for (int round = 0; round < 5; ++round) {
            repository.install(propertyKey("TRV.00000001.0001", "tarvo-win", c.dateProperty), true,
                               "");
            const XmlRpcValue entry = dir.active().member("TRV.00000001.0001");
            if (c.expected != "day") {
                EXPECT_EQ(entry.member("update_time").asString(), c.expected);
                continue;
            }
            // A drawn time is stored as a date-time, not a string, so it is read through
            // dateTimeText(); the regex accepts every second from 00:00:00 to 23:59:59.
            const std::string text = entry.member("update_time").dateTimeText();
            EXPECT_TRUE(std::regex_match(
                text, std::regex("20300115T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]")))
                << text;
        }
    }
}

// Reinstalling the same key counts as replacing itself. The stored file gets a newly drawn name
// and the handler sees --replace with the same ID, but no history record or backup is written.
TEST(RepositoryInstall, ReinstallingTheSameKeyLeavesNoRecordOrBackup) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(kWinKey, true, "");
    const std::string first = dir.storedKeys().at(0);
    repository.install(kWinKey, true, "");

    ASSERT_EQ(dir.storedKeys().size(), 1u);
    EXPECT_NE(dir.storedKeys()[0], first);
    EXPECT_TRUE(dir.backups().empty());
    EXPECT_EQ(dir.history().itemCount(), 0u);
    EXPECT_EQ(dir.handlerCalls().back(),
              installCall(dir, "TRV.00001234.0001", "tarvo-win", "TRV.00001234.0001"));
}

TEST(RepositoryInstall, ReplacedKeyIsKeptInBackupOrDeleted) {
    const std::string old =
        propertyKey("TRV.00000001.0001", "tarvo-win",
                    property("update_password", "\"ticket-1\"") +
                        property("license-server-url", "\"https://keys1.tarvo.example:5224/\""));
    // Each run writes one history record. With backup the record also holds the backup file's name
    // and the old key's update_password as key_update_cookie; without backup those two members are
    // missing.
    for (bool backupOld : {true, false}) {
        RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        repository.install(old, true, "");
        repository.install(kWinKey, backupOld, "");

        const XmlRpcValue history = dir.history();
        ASSERT_EQ(history.itemCount(), 1u);
        const XmlRpcValue record = history.itemAt(0);
        EXPECT_EQ(stringOf(record, "key_number"), "TRV.00000001.0001");
        EXPECT_EQ(stringOf(record, "key_product_name"), "tarvo-win");
        // The old key's server URL is stored in its normalised form.
        EXPECT_EQ(stringOf(record, "key_server_url"), "https://keys.tarvo.example:443/xmlrpc");
        EXPECT_EQ(record.member("remove_time").type(), XMLRPC_TYPE_DATETIME);
        if (backupOld) {
            ASSERT_EQ(dir.backups().size(), 1u);
            EXPECT_EQ(readFile(dir / ("backup/" + dir.backups()[0])), old);
            EXPECT_EQ(memberNames(record),
                      (std::vector<std::string>{"key_number", "key_product_name", "key_server_url",
                                                "remove_time", "key_update_cookie", "filename",
                                                "managed_by"}));
            EXPECT_EQ(stringOf(record, "key_update_cookie"), "ticket-1");
            EXPECT_EQ(stringOf(record, "filename"), dir.backups()[0]);
        } else {
            EXPECT_TRUE(dir.backups().empty());
            EXPECT_EQ(memberNames(record),
                      (std::vector<std::string>{"key_number", "key_product_name", "key_server_url",
                                                "remove_time", "managed_by"}));
        }
        EXPECT_EQ(stringOf(record, "managed_by"), "tarvo-win");
    }
}

// A key ID names the key's file in "instances" and its "active" entry; one
// that cannot name a file, or holds a control character (which the
// registry's XML would not give back as it was, so that the entry and the
// stored key would part at the next load), is refused before anything moves.
TEST(RepositoryInstall, KeyIdThatCannotNameAFileIsRefusedBeforeAnyChange) {
    struct Case {
        std::string document;
        std::string id;
    };
    // These lambdas hide the helper property() inside this test. Each pairs a key document with
    // the key ID an install would derive from it.
    const auto property = [](const std::string& number) {
        return Case{propertyKey(number, "tarvo-addon"), number};
    };
    // The key number and version of a multiple key as XML character
    // references, so that the document carries the character itself.
    const auto multiple = [](const std::string& number, const std::string& version,
                             const std::string& id) {
        return Case{multipleKey(number, version, "tarvo-addon"), id};
    };
    const auto additional = [](const std::string& number) {
        return Case{test_support::additionalKey(number, "tarvo-addon"), number};
    };
    // The first three IDs hold a path separator or "..". The rest hold a carriage return, line
    // feed, tab, DEL or a low control byte.
    const std::vector<Case> cases = {
        property("../../x.0001"),
        property("a/b.0001"),
        property("..\\x.0001"),
        multiple("MUL&#13;1", "0001", "MUL\r1.0001"),
        multiple("MUL1", "00&#13;01", "MUL1.00\r01"),
        multiple("MUL&#10;1", "0001", "MUL\n1.0001"),
        multiple("MUL&#9;1", "0001", "MUL\t1.0001"),
        multiple("MUL&#127;1", "0001",
                 "MUL\x7f"
                 "1.0001"),
        additional("ADD\x01"
                   "0042"),
        additional("ADD\x1f"
                   "0042"),
        additional("ADD\x7f"
                   "0042"),
    };
    // Each case starts from a repository holding one key. Only ExKeyNotValid is caught, so any
    // other exception fails the test. The checks after the throw show the registry text, the
    // stored files and the handler calls all unchanged.
    for (const Case& c : cases) {
        RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        repository.install(kWinKey, true, "");
        const std::string before = dir.registryText();
        try {
            repository.install(c.document, true, "");
            ADD_FAILURE() << c.id << " installed";
        } catch (const ExKeyNotValid& e) {
            // The message shows the ID with its controls escaped.
            EXPECT_EQ(std::string(e.what()),
                      "Invalid key ID \"" + RunTime::visibleText(c.id) + "\"");
        }
        EXPECT_EQ(dir.registryText(), before) << c.id;
        EXPECT_EQ(dir.storedKeys().size(), 1u) << c.id;
        EXPECT_EQ(dir.handlerCalls().size(), 1u) << c.id;
    }
}

// Bytes that are not control characters stay allowed: a space, and UTF-8
// beyond ASCII.
TEST(RepositoryInstall, KeyIdWithSpaceOrUtf8IsInstalled) {
    // A space and a two-byte UTF-8 sequence in the number survive a reload. The reopened key keeps
    // the same ID and is not loaded as an UnknownKey.
    for (const std::string number : {"MUL 1",
                                     "MUL\xc3\xa9"
                                     "1"}) {
        RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        repository.install(multipleKey(number, "0001", "tarvo-addon"), true, "");
        Repository reopened(dir.path(), true);
        ASSERT_EQ(reopened.keys().size(), 1u) << number;
        EXPECT_EQ(reopened.keys()[0]->keyId(), number + ".0001");
        EXPECT_FALSE(std::dynamic_pointer_cast<UnknownKey>(reopened.keys()[0])) << number;
        EXPECT_EQ(memberNames(dir.active()), std::vector<std::string>{number + ".0001"});
    }
}

TEST(RepositoryInstall, UnrecognisedDocumentChangesNothing) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    const std::string before = dir.registryText();
    try {
        // A document that matches no known key format throws "Unknown key format" and writes
        // neither the registry nor keys.
        repository.install("not a key at all", true, "");
        ADD_FAILURE() << "installed";
    } catch (const ExKeyNotValid& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown key format");
    }
    EXPECT_EQ(dir.registryText(), before);
    EXPECT_TRUE(dir.storedKeys().empty());
}

// Recorded anyway, the new key could never be read back, and the key it
// replaced would already have moved to backup.
TEST(RepositoryInstall, InstanceForAKeyWithoutMultipleIsRefusedBeforeAnyChange) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(propertyKey("TRV.00000001.0001", "tarvo-win"), true, "");
    const std::string before = dir.registryText();
    const auto storedBefore = dir.storedKeys();

    // The same message is expected whether the instance comes from the call or from a file already
    // in instances under the new key's ID.
    const char* message = "InstanceID not required for \"tarvo-win\" key";
    try {
        repository.install(kWinKey, true, "instance-1");
        ADD_FAILURE() << "installed with an instance";
    } catch (const ExMultiple& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    // A leftover instance file of the new key's ID has the same effect.
    writeFile(dir / "instances/TRV.00001234.0001", "left over");
    try {
        repository.install(kWinKey, true, "");
        ADD_FAILURE() << "installed over a leftover instance file";
    } catch (const ExMultiple& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    // After both refusals the earlier key is still the only active one, and nothing has moved to
    // backup.
    EXPECT_EQ(dir.storedKeys(), storedBefore);
    EXPECT_TRUE(dir.backups().empty());
    EXPECT_EQ(memberNames(dir.active()), std::vector<std::string>{"TRV.00000001.0001"});
}

// A replaced key of the same ID without backup takes its instance file
// along, so a key without `multiple` may take its place.
TEST(RepositoryInstall, SameIdWithoutBackupClearsTheInstanceFile) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    const std::string multiple = multipleKey("TRV.00001234", "0001", "tarvo-win");
    repository.install(multiple, true, "inst-1");
    repository.install(kWinKey, false, "");

    // If the instance file stayed, the plain key would meet the leftover-instance refusal shown in
    // the previous test.
    EXPECT_FALSE(test_support::exists(dir / "instances/TRV.00001234.0001"));
    Repository reopened(dir.path(), true);
    ASSERT_EQ(reopened.keys().size(), 1u);
    EXPECT_EQ(reopened.keys()[0]->rawData, kWinKey);
}

TEST(RepositoryInstall, FailedBackupLeavesTheInstalledKeyInPlace) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(propertyKey("TRV.00000001.0001", "tarvo-win"), true, "");
    const auto storedBefore = dir.storedKeys();
    const std::string before = dir.registryText();
    // No backup name can be drawn in a "backup" that is not a directory.
    test_support::removeTree(dir / "backup");
    writeFile(dir / "backup", "");

    // The failure names the template path that mkstemp was given. Nothing else changes: the same
    // stored files, the same registry text, and after reopening the old key is still found by
    // product.
    try {
        repository.install(kWinKey, true, "");
        ADD_FAILURE() << "installed without a backup directory";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "mkstemp failed");
        EXPECT_EQ(e.path, dir / "backup/keyXXXXXXXX");
    }
    EXPECT_EQ(dir.storedKeys(), storedBefore);
    EXPECT_EQ(dir.registryText(), before);
    Repository reopened(dir.path(), true);
    EXPECT_EQ(reopened.findByProduct("tarvo-win")->keyId(), "TRV.00000001.0001");
}

// The replaced key has moved into "backup" when storing the new one fails
// (here its instance file cannot be written): the old key comes back, the
// new document goes, and the registry is as it was.
TEST(RepositoryInstall, FailureAfterTheReplacedKeyMovedPutsItBack) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(multipleKey("TRV.00000001", "0001", "addon"), true, "inst-1");
    const auto storedBefore = dir.storedKeys();
    const std::string before = dir.registryText();
    // Both keys use instance inst-1, so the new key replaces the old one, which moves to backup
    // first. A non-empty directory at the new key's instance path then blocks writing the new
    // key's instance file.
    test_support::makeDirectories(dir / "instances/TRV.00000002.0001/blocked");

    EXPECT_ANY_THROW(
        repository.install(multipleKey("TRV.00000002", "0001", "addon"), true, "inst-1"));
    // Putting the old key back leaves no backup file and no history record, and the old key keeps
    // its instance.
    EXPECT_EQ(dir.storedKeys(), storedBefore);
    EXPECT_TRUE(dir.backups().empty());
    EXPECT_EQ(dir.registryText(), before);
    Repository reopened(dir.path(), true);
    ASSERT_EQ(reopened.keys().size(), 1u);
    EXPECT_EQ(reopened.keys()[0]->keyId(), "TRV.00000001.0001");
    EXPECT_EQ(reopened.keys()[0]->instanceId, "inst-1");
    EXPECT_EQ(dir.history().itemCount(), 0u);
}

// XML cannot carry a control character, so such a product name cannot be
// written into "registry.xml"; the stored document must not stay behind to
// turn up as installed at the next load.
TEST(RepositoryInstall, KeyTheRegistryCannotCarryLeavesNothingBehind) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(kWinKey, true, "");
    const auto storedBefore = dir.storedKeys();
    const std::string before = dir.registryText();

    // The document is written out by hand because its product name carries a control byte; the
    // test expects a std::logic_error here.
    const std::string additional =
        "-----BEGIN TARVO ADDITIONAL KEY-----\n"
        "product_name='bad\x01product'\n"
        "key_number='ADD.0042'\n"
        "-----END TARVO ADDITIONAL KEY-----\n";
    EXPECT_THROW(repository.install(additional, true, ""), std::logic_error);
    EXPECT_EQ(dir.storedKeys(), storedBefore);
    EXPECT_EQ(dir.registryText(), before);
    // A fresh load finds only the earlier key, so no stored document of the refused key remains.
    EXPECT_EQ(Repository(dir.path(), true).keys().size(), 1u);
}

TEST(RepositoryInstall, MissingHandlerDirectoryFailsAfterTheKeyIsInstalled) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    test_support::removeTree(dir / "restart");
    // Without restart, the key is stored and registered first; the error comes later, when the
    // handlers are looked for, as a Boost filesystem error.
    EXPECT_THROW(repository.install(kWinKey, true, ""), boost::filesystem::filesystem_error);
    EXPECT_EQ(dir.storedKeys().size(), 1u);
    EXPECT_TRUE(dir.active().hasMember("TRV.00001234.0001"));
    // The lock was released before the handlers ran.
    EXPECT_NO_THROW(Repository(dir.path(), true));
}

TEST(RepositoryInstall, FailingHandlerIsRecordedAndDoesNotFailTheInstall) {
    RepositoryDirectory dir;
    const std::string failing = dir / "restart/failing";
    writeFile(failing, "#!/bin/sh\nexit 3\n");
    ::chmod(failing.c_str(), 0755);
    Repository repository(dir.path(), true);
    repository.install(kWinKey, true, "");

    // A handler that exits with status 3 is recorded in errors(), and the recorder still ran once
    // with the normal install line.
    EXPECT_EQ(repository.errors().size(), 1u);
    EXPECT_EQ(dir.handlerCalls(),
              std::vector<std::string>{installCall(dir, "TRV.00001234.0001", "tarvo-win")});
}

TEST(RepositoryInstall, HistoryPurgeNeverDeletesOutsideBackup) {
    RepositoryDirectory dir;
    ScratchDirectory outside;
    writeFile(outside / "victim", "precious");
    // Enough ".." components to climb to the root, followed by the absolute path of the file in
    // the other scratch directory.
    const std::string hostile = "../../../../../../.." + outside.path() + "/victim";
    // Three history records: one whose filename leaves the repository, one naming a real backup of
    // the same key number, and one of another number.
    dir.writeRegistryText(registryWith(
        "", historyRecord("TRV.00001234.0001", stringMember("filename", hostile)) +
                historyRecord("TRV.00001234.0001", stringMember("filename", "keyBackup01")) +
                historyRecord("OTHER.0001", stringMember("filename", "keyBackup02"))));
    writeFile(dir / "backup/keyBackup01", "old copy");
    writeFile(dir / "backup/keyBackup02", "other");
    Repository repository(dir.path(), true);
    repository.install(kWinKey, true, "");

    // Installing that key number purges its records. The real backup in backup is deleted, the
    // outside file is untouched, and only the other number's record and backup remain.
    EXPECT_EQ(readFile(outside / "victim"), "precious");
    EXPECT_EQ(dir.backups(), std::vector<std::string>{"keyBackup02"});
    const XmlRpcValue history = dir.history();
    ASSERT_EQ(history.itemCount(), 1u);
    EXPECT_EQ(stringOf(history.itemAt(0), "key_number"), "OTHER.0001");
}

}  // namespace
}  // namespace key
}  // namespace kelmar
