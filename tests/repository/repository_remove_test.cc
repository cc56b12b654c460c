// Looking keys up by product and by ID, removing keys, and the bound on the
// removal history.

#include <gtest/gtest.h>

#include "key/exceptions.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

// A single-instance key document for the product tarvo-win, installed by several tests below.
const std::string kWinKey = propertyKey("TRV.00001234.0001", "tarvo-win");

// Runs call and returns the message of the ExKeyNotFound it throws, or "(found)" when it returns
// normally; any other exception escapes and fails the test. The tests compare the whole message,
// so the ID or product they passed must appear in it exactly as given.
template <typename Call>
std::string notFoundText(Call call) {
    try {
        call();
    } catch (const ExKeyNotFound& e) {
        return e.what();
    }
    return "(found)";
}

// The multiple-instance key of tarvo-win does not answer a lookup for that product, so it fails
// even though a tarvo-win key is installed. Product names are compared case-sensitively:
// "TARVO-UNIFIED" misses the installed "tarvo-unified".
TEST(RepositoryLookup, FindByProductSkipsMultipleKeysAndIgnoresAliasGroups) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(multipleKey("MUL.0001", "0001", "tarvo-win"), true, "inst");
    repository.install(propertyKey("UNI.00000001.0001", "tarvo-unified"), true, "");

    EXPECT_EQ(notFoundText([&] { repository.findByProduct("tarvo-win"); }),
              "Cannot find a key for product \"tarvo-win\"");
    EXPECT_EQ(notFoundText([&] { repository.findByProduct("TARVO-UNIFIED"); }),
              "Cannot find a key for product \"TARVO-UNIFIED\"");
    EXPECT_EQ(repository.findByProduct("tarvo-unified")->keyId(), "UNI.00000001.0001");
}

TEST(RepositoryLookup, FindByIdIgnoresEveryDot) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(propertyKey("ADD.00000007.0003", "tarvo-addon"), true, "");
    repository.install(kWinKey, true, "");
    // findById returns an index into keys(), here the position of the second key installed.
    const std::size_t win = repository.findById("TRV.00001234.0001");
    EXPECT_EQ(repository.keys()[win]->productName, "tarvo-win");

    // Dots anywhere in the given ID are skipped before comparing, so "T.R.V000012340001." and
    // "...TRV000012340001" both reduce to TRV000012340001 and match the dotted key ID.
    for (const char* id : {"TRV.00001234.0001", "TRV000012340001", "T.R.V000012340001.",
                           "TRV00001234.0001", "...TRV000012340001"}) {
        EXPECT_EQ(repository.findById(id), win) << id;
    }
    // Letters are still compared case-sensitively, a different last group or a truncated ID does
    // not match, and the empty ID finds nothing; each message echoes the ID as passed.
    for (const char* id : {"TRV.00001234.0002", "trv.00001234.0001", "TRV.00001234", ""}) {
        EXPECT_EQ(notFoundText([&] { repository.findById(id); }),
                  std::string("Cannot find a key with ID \"") + id + "\"");
    }
}

TEST(RepositoryRemove, RemovesByIdAsGivenAndTellsTheHandlers) {
    for (bool backupOld : {true, false}) {
        RepositoryDirectory dir;
        Repository repository(dir.path(), true);
        const std::string addon = propertyKey("ADD.00000007.0003", "tarvo-addon",
                                              property("update_password", "\"cookie\""));
        repository.install(addon, true, "");
        repository.install(kWinKey, true, "");
        // Removed by the dotless form of its ID: the handler call below carries the ID as given,
        // while the history record keeps the key's own dotted number.
        repository.remove("ADD000000070003", backupOld);

        EXPECT_EQ(memberNames(dir.active()), std::vector<std::string>{"TRV.00001234.0001"});
        EXPECT_EQ(dir.storedKeys().size(), 1u);
        EXPECT_EQ(dir.handlerCalls().back(),
                  dir.path() + "|remove|--id|ADD000000070003|--product|tarvo-addon");
        ASSERT_EQ(repository.keys().size(), 1u);
        const XmlRpcValue record = dir.history().itemAt(0);
        EXPECT_EQ(stringOf(record, "key_number"), "ADD.00000007.0003");
        // With a backup, the record names the backup file, which holds the exact key document, and
        // carries the key's update_password value without its quotes as key_update_cookie; without
        // a backup neither member is written.
        if (backupOld) {
            ASSERT_EQ(dir.backups().size(), 1u);
            EXPECT_EQ(readFile(dir / ("backup/" + dir.backups()[0])), addon);
            EXPECT_EQ(stringOf(record, "filename"), dir.backups()[0]);
            EXPECT_EQ(stringOf(record, "key_update_cookie"), "cookie");
        } else {
            EXPECT_TRUE(dir.backups().empty());
            EXPECT_FALSE(record.hasMember("filename"));
            EXPECT_FALSE(record.hasMember("key_update_cookie"));
        }
    }
}

TEST(RepositoryRemove, MultipleInstanceKeyPassesItsInstance) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(multipleKey("MUL.0001", "0001", "zur-win"), true, "inst-7");
    // For a multiple-instance key the handler also gets --instanceid with the instance given at
    // install, the history stores it as instance_id, and its file under instances is deleted.
    repository.remove("MUL.0001.0001", false);

    EXPECT_EQ(dir.handlerCalls().back(),
              dir.path() + "|remove|--id|MUL.0001.0001|--product|zur-win|--instanceid|inst-7");
    EXPECT_EQ(stringOf(dir.history().itemAt(0), "instance_id"), "inst-7");
    EXPECT_FALSE(test_support::exists(dir / "instances/MUL.0001.0001"));
}

TEST(RepositoryRemove, UnknownIdChangesNothing) {
    RepositoryDirectory dir;
    Repository repository(dir.path(), true);
    repository.install(kWinKey, true, "");
    const std::string before = dir.registryText();
    const std::size_t calls = dir.handlerCalls().size();

    // The lookup fails before any change, so the registry text, the stored key and the handler
    // call count all stay as they were.
    EXPECT_EQ(notFoundText([&] { repository.remove("NO.SUCH.KEY", true); }),
              "Cannot find a key with ID \"NO.SUCH.KEY\"");
    EXPECT_EQ(dir.registryText(), before);
    EXPECT_EQ(dir.storedKeys().size(), 1u);
    EXPECT_EQ(dir.handlerCalls().size(), calls);
}

TEST(RepositoryRemove, UnknownKeyIsRemovedAndHostileNamesAreNotFollowed) {
    ScratchDirectory outside;
    writeFile(outside / "victim", "precious");
    const std::string hostile = "../../../../../../.." + outside.path() + "/victim";
    // The registry names either a key file that does not exist or a relative path climbing out to
    // a file elsewhere; in both cases, with or without backup, the entry is removed and recorded,
    // no backup is created, and the outside file keeps its content.
    for (const std::string& filename : {std::string("keyGone0001"), hostile}) {
        for (bool backupOld : {true, false}) {
            RepositoryDirectory dir;
            dir.writeRegistryText(registryWith(activeMember("ADD.0001", "tarvo-addon", filename)));
            Repository repository(dir.path(), true);
            repository.remove("ADD.0001", backupOld);

            EXPECT_EQ(dir.active().memberCount(), 0u);
            EXPECT_EQ(stringOf(dir.history().itemAt(0), "key_number"), "ADD.0001");
            EXPECT_TRUE(dir.backups().empty()) << "a move that failed leaves nothing behind";
            EXPECT_EQ(readFile(outside / "victim"), "precious");
            EXPECT_EQ(dir.handlerCalls().back(),
                      dir.path() + "|remove|--id|ADD.0001|--product|tarvo-addon");
        }
    }
}

// The new record and at most 100 older ones stay; the instance files of the
// records that go are deleted, their backup files stay.
TEST(RepositoryRemove, HistoryKeepsTheNewRecordAndAHundredOlderOnes) {
    // The install adds no history record; the remove adds one. With older = 200, kept = min(200,
    // 100) = 100, so 101 records remain: ADD.0001 first, then OLD0 to OLD99 in their old order.
    for (std::size_t older : {99u, 100u, 101u, 200u}) {
        RepositoryDirectory dir;
        dir.makeDirectory("instances");
        std::string records;
        for (std::size_t i = 0; i < older; ++i) {
            const std::string id = "OLD" + std::to_string(i);
            records += historyRecord(id, stringMember("filename", "keyBack" + std::to_string(i)));
            writeFile(dir / ("instances/" + id), "instance");
            writeFile(dir / ("backup/keyBack" + std::to_string(i)), "old");
        }
        dir.writeRegistryText(registryWith("", records));
        Repository repository(dir.path(), true);
        repository.install(propertyKey("ADD.0001", "tarvo-addon"), true, "");
        repository.remove("ADD.0001", false);

        const XmlRpcValue history = dir.history();
        const std::size_t kept = std::min<std::size_t>(older, 100);
        ASSERT_EQ(history.itemCount(), kept + 1) << older;
        EXPECT_EQ(stringOf(history.itemAt(0), "key_number"), "ADD.0001");
        for (std::size_t i = 0; i < kept; ++i) {
            EXPECT_EQ(stringOf(history.itemAt(i + 1), "key_number"), "OLD" + std::to_string(i));
        }
        // Only records past the bound lose their instance files: for older = 101, OLD100 is
        // deleted and OLD0 to OLD99 remain; every backup file stays.
        for (std::size_t i = 0; i < older; ++i) {
            const std::string id = "OLD" + std::to_string(i);
            EXPECT_EQ(test_support::exists(dir / ("instances/" + id)), i < 100) << id;
        }
        EXPECT_EQ(dir.backups().size(), older);
    }
}

TEST(RepositoryRemove, DroppedRecordWithHostileKeyNumberTouchesNothingOutside) {
    ScratchDirectory outside;
    writeFile(outside / "victim", "precious");
    const std::string hostile = "../../../../../../.." + outside.path() + "/victim";
    std::string records;
    // One hundred ordinary records fill the bound, so the two appended after them are the ones the
    // remove drops.
    for (int i = 0; i < 100; ++i) {
        records += historyRecord("OLD" + std::to_string(i));
    }
    records += historyRecord(hostile);
    // A history record whose key_number is an int rather than a string; dropping it must not stop
    // the remove.
    records +=
        "<value><struct><member><name>key_number</name><value><int>5</int></value>"
        "</member></struct></value>";
    RepositoryDirectory dir;
    dir.writeRegistryText(
        registryWith(activeMember("ADD.0001", "tarvo-addon", "keyGone0001"), records));
    Repository repository(dir.path(), true);
    repository.remove("ADD.0001", true);

    // The dropped record naming an outside path leaves that file untouched, and the history holds
    // the new record plus the first 100 old ones.
    EXPECT_EQ(readFile(outside / "victim"), "precious");
    EXPECT_EQ(dir.history().itemCount(), 101u);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
