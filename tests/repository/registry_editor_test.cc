/*
 * Tests RegistryEditor, which applies a load's changes to a RegistryDocument: the parsed root plus
 * an index of its "active" struct reached through root.active. A key is entered under the id
 * "number.version", with any update time drawn through an injected function. Other steps purge and
 * cap the history and remove or filter active entries. An editor built read-only throws
 * ExRepositoryRequiresWrite before changing anything, and an optional flag reports whether the
 * document changed. Documents are written as compact text, loaded with model(), and compared by
 * their serialised bytes.
 */
#include "repository/registry_editor.h"

#include <gtest/gtest.h>
#include <boost/date_time/gregorian/gregorian.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "key/unknown_key.h"
#include "repository/registry_document.h"

namespace kelmar {
namespace key {
namespace {

namespace gr = boost::gregorian;

// Documents are written as compact XML-RPC text and compared as the
// serialiser's bytes, which is what ends up in "registry.xml".
std::string member(const std::string& name, const std::string& value) {
    return "<member><name>" + name + "</name><value>" + value + "</value></member>";
}
std::string str(const std::string& text) {
    return "<string>" + text + "</string>";
}
std::string dateTime(const std::string& text) {
    return "<dateTime.iso8601>" + text + "</dateTime.iso8601>";
}
std::string structOf(const std::string& members) {
    return "<struct>" + members + "</struct>";
}
// Each item is wrapped in its own <value>; an empty list gives an empty array.
std::string arrayOf(const std::vector<std::string>& items) {
    std::string text = "<array><data>";
    for (const std::string& item : items) {
        text += "<value>" + item + "</value>";
    }
    return text + "</data></array>";
}
// document() gives a plain XmlRpcValue, used for expected bytes and for records passed to the
// editor. model() gives the RegistryDocument the editor works on, with its "active" index built at
// parse time.
XmlRpcValue document(const std::string& rootMembers) {
    return parseRegistry("<value>" + structOf(rootMembers) + "</value>", "test");
}
// The document the program keeps, as a load makes it.
RegistryDocument model(const std::string& rootMembers) {
    return parseRegistryDocument("<value>" + structOf(rootMembers) + "</value>", "test");
}
std::string bytes(const RegistryDocument& root) {
    return serializeRegistry(root);
}
// Expected bytes go through the same parse and serialise path as the edited document, so the
// compact test text and the serialiser's CRLF layout still compare equal.
std::string bytesOf(const std::string& rootMembers) {
    return serializeRegistry(document(rootMembers));
}

// Member order is update_time, filename, key_product_name, the same order enterKey gives a new
// entry.
std::string entry(const std::string& updateTime, const std::string& filename,
                  const std::string& product) {
    return structOf(member("update_time", updateTime) + member("filename", str(filename)) +
                    member("key_product_name", str(product)));
}
// extra is appended after key_number, giving records with a file name or other members.
std::string record(const std::string& keyNumber, const std::string& extra = "") {
    return structOf(member("key_number", str(keyNumber)) + extra);
}

// The draw is counted so that a test sees when an update time is drawn.
int draws = 0;
// 3723 seconds is 1 hour, 2 minutes and 3 seconds, so every drawn update time reads T01:02:03 on
// the key's update date.
std::uint32_t drawOneHourTwoMinutesThree() {
    ++draws;
    return 3723;
}

// The number "1234" and version "5678" give the id "1234.5678". origin becomes the entry's
// filename and productName its key_product_name. With the default date and the test draw, the
// entry's update_time is 20240305T01:02:03, which is kEntered.
std::shared_ptr<Key> keyOf(const gr::date& updateDate = gr::date(2024, 3, 5)) {
    auto key = std::make_shared<UnknownKey>();
    key->keyNumber = "1234";
    key->keyVersion = "5678";
    key->productName = "tarvo-win";
    key->origin = "keyAb3dE9fZ";
    key->updateDate = updateDate;
    return key;
}

// The "active" entry keyOf() gets with the test draw.
const std::string kEntered = entry(dateTime("20240305T01:02:03"), "keyAb3dE9fZ", "tarvo-win");

class RegistryEditorTest : public ::testing::Test {
  protected:
    // draws is a global shared by every test, so it is reset before each one.
    void SetUp() override { draws = 0; }

    // Built without a changed flag; only ReportsExactlyTheChangesItMakes passes one.
    static RegistryEditor editor(RegistryDocument& root, bool writable) {
        return RegistryEditor(root, writable, drawOneHourTwoMinutesThree);
    }
};

TEST_F(RegistryEditorTest, EnterKeyBuildsTheEntryInOrder) {
    RegistryDocument root = model(member("history", arrayOf({})));
    // A key entered into an empty "active" gives an empty result. The entry is appended after the
    // existing history, which is left alone, and exactly one time is drawn.
    EXPECT_TRUE(editor(root, true).enterKey(*keyOf(), false).empty());
    EXPECT_EQ(bytes(root), bytesOf(member("history", arrayOf({})) +
                                   member("active", structOf(member("1234.5678", kEntered)))));
    EXPECT_EQ(draws, 1);
}

// An update date of pos_infin is stored as the string "never" and neg_infin as "instant", with no
// draw. Any other date takes the stored update_time unless reset is set or there is none. In those
// cases the test draw is added to the date, so 1999-12-31 gives 19991231T01:02:03.
TEST_F(RegistryEditorTest, EnterKeyUpdateTimes) {
    const std::string stored = dateTime("20200101T00:00:00");
    struct Case {
        const char* what;
        std::string updateTime;  // the entry's before; empty for none
        bool reset;
        gr::date date;
        std::string expected;  // the entry's after
        int draws;
    } cases[] = {
        {"none yet", "", false, gr::date(2024, 3, 5), dateTime("20240305T01:02:03"), 1},
        {"kept by a load", stored, false, gr::date(2024, 3, 5), stored, 0},
        {"drawn anew by an install", stored, true, gr::date(2024, 3, 5),
         dateTime("20240305T01:02:03"), 1},
        {"never due", "", false, gr::date(gr::pos_infin), str("never"), 0},
        {"due at once", stored, true, gr::date(gr::neg_infin), str("instant"), 0},
        {"another date", "", false, gr::date(1999, 12, 31), dateTime("19991231T01:02:03"), 1},
    };
    for (const Case& c : cases) {
        draws = 0;
        const std::string before =
            c.updateTime.empty() ? structOf("") : structOf(member("update_time", c.updateTime));
        RegistryDocument root = model(member("active", structOf(member("1234.5678", before))));
        editor(root, true).enterKey(*keyOf(c.date), c.reset);
        const std::string after =
            structOf(member("update_time", c.expected) + member("filename", str("keyAb3dE9fZ")) +
                     member("key_product_name", str("tarvo-win")));
        EXPECT_EQ(bytes(root), bytesOf(member("active", structOf(member("1234.5678", after)))))
            << c.what;
        EXPECT_EQ(draws, c.draws) << c.what;
    }
}

// A not-a-date update date fails while the date-time is being written. draws staying at 0 shows no
// time is drawn first.
TEST_F(RegistryEditorTest, EnterKeyWithoutAnUpdateDateFailsToWriteIt) {
    RegistryDocument root = model("");
    try {
        editor(root, true).enterKey(*keyOf(gr::date(gr::not_a_date_time)), false);
        FAIL() << "wrote a not-a-date update time";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unexpected DateTime value not-a-date-time");
    }
    EXPECT_EQ(draws, 0);
}

// The string-valued entry is replaced in its own place, after "0.1", rather than removed and
// appended.
TEST_F(RegistryEditorTest, EnterKeyReplacesAnEntryThatIsNotAStruct) {
    RegistryDocument root = model(
        member("active", structOf(member("0.1", str("x")) + member("1234.5678", str("broken")))));
    editor(root, true).enterKey(*keyOf(), false);
    EXPECT_EQ(bytes(root), bytesOf(member("active", structOf(member("0.1", str("x")) +
                                                             member("1234.5678", kEntered)))));
}

// A load enters its keys through the document's index of "active"; it must
// find the entries the library would, and follow entries it appends itself.
TEST_F(RegistryEditorTest, EnterKeyFindsWhatTheLibraryFinds) {
    const auto enter = [&](RegistryDocument& root, const std::shared_ptr<Key>& key) {
        RegistryEditor(root, true, drawOneHourTwoMinutesThree).enterKey(*key, false);
    };
    const auto keyNumbered = [](const std::string& number) {
        std::shared_ptr<Key> key = keyOf();
        key->keyNumber = number;
        return key;
    };
    const std::string other = entry(dateTime("20200101T00:00:00"), "keyOther", "tarvo-lin");
    // "1234.5678x" shares the id as a prefix and must stay untouched, so ids match whole.
    RegistryDocument root =
        model(member("active", structOf(member("0.1", other) + member("1234.5678", str("broken")) +
                                        member("1234.5678x", other))));

    enter(root, keyOf());           // an entry that is not a struct is replaced in place
    enter(root, keyNumbered("7"));  // a new entry is appended and indexed
    enter(root, keyNumbered("7"));  // and found again: nothing is drawn twice
    // Two draws: one for "1234.5678" and one for the first "7.5678". The second entry of "7" finds
    // the entry just appended and keeps its time.
    EXPECT_EQ(draws, 2);
    const std::string grown =
        member("0.1", other) + member("1234.5678", kEntered) + member("1234.5678x", other) +
        member("7.5678", entry(dateTime("20240305T01:02:03"), "keyAb3dE9fZ", "tarvo-win"));
    EXPECT_EQ(bytes(root), bytesOf(member("active", structOf(grown))));

    // An entry the reader put there is found, with its update time.
    const std::string ninth = entry(dateTime("20200101T00:00:00"), "keyAb3dE9fZ", "tarvo-win");
    // The entry is added through the index directly, as the reader would. Entering key 9 finds it,
    // keeps its 2020 time and changes no bytes, because its file name and product already match.
    root.active.set("9.5678", parseRegistry("<value>" + ninth + "</value>", "test"));
    enter(root, keyNumbered("9"));
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(bytes(root), bytesOf(member("active", structOf(grown + member("9.5678", ninth)))));

    // A key ID that differs only where the library makes a CR an LF names
    // the same entry.
    RegistryDocument second = model(member("active", structOf(member("12\n34.5678", kEntered))));
    enter(second, keyNumbered("12\r34"));
    enter(second, keyNumbered("12\r\n34"));
    // draws is not reset, and staying at 2 shows neither id was taken for a new entry. Both found
    // the LF entry and kept its update time.
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(bytes(second), bytesOf(member("active", structOf(member("12\n34.5678", kEntered)))));
}

// Each case needs some change to bring the key in line, so a read-only editor must throw. The
// bytes and draw count are checked after the throw, so the refusal comes before any edit or draw.
// A history record of the key, or one with no key number, counts because entering purges such
// records.
TEST_F(RegistryEditorTest, ReadOnlyEnterKeyThrowsForEveryChangeAndChangesNothing) {
    const std::string inLine = member("1234.5678", kEntered);
    const std::string history = member("history", arrayOf({record("99.1")}));
    struct Case {
        const char* what;
        std::string rootMembers;
        bool reset;
    } cases[] = {
        {"no active", history, false},
        {"no entry", member("active", structOf("")), false},
        {"entry not a struct", member("active", structOf(member("1234.5678", str("x")))), false},
        {"no update time",
         member("active", structOf(member("1234.5678",
                                          structOf(member("filename", str("keyAb3dE9fZ")) +
                                                   member("key_product_name", str("tarvo-win")))))),
         false},
        {"update time drawn anew", member("active", structOf(inLine)), true},
        {"other file name",
         member("active", structOf(member("1234.5678", entry(dateTime("20240305T01:02:03"),
                                                             "keyOTHER", "tarvo-win")))),
         false},
        {"other product",
         member("active", structOf(member("1234.5678", entry(dateTime("20240305T01:02:03"),
                                                             "keyAb3dE9fZ", "tarvo-unix")))),
         false},
        {"file name of another type",
         member("active",
                structOf(member("1234.5678",
                                structOf(member("update_time", dateTime("20240305T01:02:03")) +
                                         member("filename", "<i4>1</i4>") +
                                         member("key_product_name", str("tarvo-win")))))),
         false},
        {"a record of the key",
         member("active", structOf(inLine)) + member("history", arrayOf({record("1234.5678")})),
         false},
        {"a record without a key number",
         member("active", structOf(inLine)) +
             member("history", arrayOf({structOf(member("filename", str("keyB")))})),
         false},
    };
    for (const Case& c : cases) {
        RegistryDocument root = model(c.rootMembers);
        const std::string before = bytes(root);
        EXPECT_THROW(editor(root, false).enterKey(*keyOf(), c.reset), ExRepositoryRequiresWrite)
            << c.what;
        EXPECT_EQ(bytes(root), before) << c.what;
        EXPECT_EQ(draws, 0) << c.what;
    }

    // Already in line: a read-only load passes.
    RegistryDocument root = model(member("active", structOf(inLine)) + history);
    const std::string before = bytes(root);
    EXPECT_TRUE(editor(root, false).enterKey(*keyOf(), false).empty());
    EXPECT_EQ(bytes(root), before);
}

// Records whose string key_number equals the id are dropped, and so are records with no
// key_number. An i4 key number and "12345678" are kept. The result lists, in document order, the
// string file names of the dropped records, unaltered even with "../". Dropped records with no
// filename or an i4 one add nothing.
TEST_F(RegistryEditorTest, PurgeHistoryDropsTheRecordsOfTheKey) {
    const std::string kept1 = record("99.1", member("filename", str("keyKEEP")));
    const std::string kept2 = structOf(member("key_number", "<i4>7</i4>"));
    const std::string kept3 = record("12345678");  // the same key without the dot
    RegistryDocument root = model(
        member("history",
               arrayOf({record("1234.5678", member("filename", str("keyOLD1"))), kept1,
                        structOf(member("filename", str("keyNONUMBER"))), kept2,
                        record("1234.5678"), record("1234.5678", member("filename", "<i4>3</i4>")),
                        kept3, record("1234.5678", member("filename", str("../keyOLD2")))})));
    const std::vector<std::string> backups = editor(root, true).purgeHistory("1234.5678");
    EXPECT_EQ(backups, (std::vector<std::string>{"keyOLD1", "keyNONUMBER", "../keyOLD2"}));
    EXPECT_EQ(bytes(root), bytesOf(member("history", arrayOf({kept1, kept2, kept3}))));
}

// With no history, or no record of the key, nothing changes, so even a read-only editor returns
// empty and no "history" is created.
TEST_F(RegistryEditorTest, PurgeHistoryWithoutHistoryOrRecordsOfTheKey) {
    RegistryDocument none = model(member("other", str("x")));
    EXPECT_TRUE(editor(none, false).purgeHistory("1").empty());
    EXPECT_EQ(bytes(none), bytesOf(member("other", str("x"))));

    const std::string others = member("history", arrayOf({record("2"), record("3")}));
    RegistryDocument root = model(others);
    EXPECT_TRUE(editor(root, false).purgeHistory("1").empty());
    EXPECT_EQ(bytes(root), bytesOf(others));
}

// 106 older records are given: "0" to "102", one with an i4 key number, an empty struct and "105".
// The new record goes to the front and only the first 100 older ones stay, so 101 in all. The six
// pushed out yield their string key numbers: 100, 101, 102 and 105.
TEST_F(RegistryEditorTest, AddHistoryRecordKeepsAHundredOlderRecords) {
    std::vector<std::string> older;
    for (int i = 0; i < 103; ++i) {
        older.push_back(record(std::to_string(i)));
    }
    // Pushed out as well, but with no key number that could name a file.
    older.push_back(structOf(member("key_number", "<i4>1</i4>")));
    older.push_back(structOf(""));
    older.push_back(record("105"));
    RegistryDocument root = model(member("history", arrayOf(older)) +
                                  member("active", structOf(member("1", structOf("")))));

    const std::vector<std::string> dropped =
        editor(root, true).addHistoryRecord(document(member("key_number", str("new"))));

    EXPECT_EQ(dropped, (std::vector<std::string>{"100", "101", "102", "105"}));
    std::vector<std::string> expected = {record("new")};
    expected.insert(expected.end(), older.begin(), older.begin() + 100);
    EXPECT_EQ(bytes(root), bytesOf(member("history", arrayOf(expected)) +
                                   member("active", structOf(member("1", structOf(""))))));
}

// With no "history", a new array holding only the record is appended after "active", and nothing
// is reported dropped.
TEST_F(RegistryEditorTest, AddHistoryRecordStartsAHistory) {
    RegistryDocument root = model(member("active", structOf("")));
    EXPECT_TRUE(
        editor(root, true).addHistoryRecord(document(member("key_number", str("1")))).empty());
    EXPECT_EQ(bytes(root),
              bytesOf(member("active", structOf("")) + member("history", arrayOf({record("1")}))));
}

// Only an exact id removes an entry: "b1" misses "b.1", an empty id matches nothing, and "c" goes
// although its value is not a struct. A document without "active" gets none created.
TEST_F(RegistryEditorTest, RemoveActiveEntryMatchesTheIdExactly) {
    const std::string a = member("a", structOf(""));
    const std::string b = member("b.1", structOf(member("filename", str("keyB"))));
    const std::string c = member("c", str("not a struct"));
    struct Case {
        const char* id;
        std::string expected;
    } cases[] = {
        {"b.1", a + c},
        {"b1", a + b + c},
        {"c", a + b},
        {"", a + b + c},
    };
    for (const Case& test : cases) {
        RegistryDocument root =
            model(member("history", arrayOf({})) + member("active", structOf(a + b + c)));
        editor(root, true).removeActiveEntry(test.id);
        EXPECT_EQ(bytes(root), bytesOf(member("history", arrayOf({})) +
                                       member("active", structOf(test.expected))))
            << test.id;
    }

    RegistryDocument noActive = model(member("history", arrayOf({})));
    editor(noActive, true).removeActiveEntry("a");
    EXPECT_EQ(bytes(noActive), bytesOf(member("history", arrayOf({}))));
}

TEST_F(RegistryEditorTest, RemovalStepsNeedAWritableEditor) {
    const std::string text =
        member("history", arrayOf({record("1")})) + member("active", structOf(member("a", "")));
    RegistryDocument root = model(text);
    // Both calls would change the document: "a" exists, and adding a record always changes the
    // history. Neither may alter the bytes when refused.
    EXPECT_THROW(editor(root, false).removeActiveEntry("a"), ExRepositoryRequiresWrite);
    EXPECT_THROW(editor(root, false).addHistoryRecord(document("")), ExRepositoryRequiresWrite);
    EXPECT_EQ(bytes(root), bytesOf(text));
}

// The predicate sees each id and value of "active" in document order. Entries it returns false for
// are dropped, and members outside "active" stay as they are.
TEST_F(RegistryEditorTest, KeepActiveEntries) {
    const std::string entries = member("a", structOf("")) + member("b", str("x")) +
                                member("c", structOf(member("filename", str("keyC"))));
    RegistryDocument root = model(member("active", structOf(entries)) + member("z", str("z")));
    std::vector<std::string> seen;
    editor(root, true).keepActiveEntries([&](const std::string& id, const XmlRpcValue& entry) {
        seen.push_back(id);
        return entry.type() == XMLRPC_TYPE_STRUCT;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(
        bytes(root),
        bytesOf(member("active", structOf(member("a", structOf("")) +
                                          member("c", structOf(member("filename", str("keyC")))))) +
                member("z", str("z"))));

    // A missing "active" is created, after the members already there.
    RegistryDocument fresh = model(member("history", arrayOf({})));
    editor(fresh, true).keepActiveEntries([](const std::string&, const XmlRpcValue&) {
        ADD_FAILURE() << "called for an empty active";
        return true;
    });
    EXPECT_EQ(bytes(fresh),
              bytesOf(member("history", arrayOf({})) + member("active", structOf(""))));
}

// For a read-only editor, creating a missing "active" is a change even when every entry would be
// kept, and so is dropping one. Keeping all of an existing "active" passes without change.
TEST_F(RegistryEditorTest, ReadOnlyKeepActiveEntries) {
    const auto keepAll = [](const std::string&, const XmlRpcValue&) { return true; };
    const auto keepNone = [](const std::string&, const XmlRpcValue&) { return false; };

    RegistryDocument noActive = model(member("history", arrayOf({})));
    EXPECT_THROW(editor(noActive, false).keepActiveEntries(keepAll), ExRepositoryRequiresWrite);
    EXPECT_EQ(bytes(noActive), bytesOf(member("history", arrayOf({}))));

    const std::string text = member("active", structOf(member("a", structOf(""))));
    RegistryDocument root = model(text);
    EXPECT_THROW(editor(root, false).keepActiveEntries(keepNone), ExRepositoryRequiresWrite);
    EXPECT_EQ(bytes(root), bytesOf(text));
    editor(root, false).keepActiveEntries(keepAll);
    EXPECT_EQ(bytes(root), bytesOf(text));
}

// ensureHistory does not throw for a read-only editor: it appends an empty "history" only when
// none exists and leaves an existing one untouched.
TEST_F(RegistryEditorTest, EnsureHistoryAddsAnEmptyOneEvenReadOnly) {
    RegistryDocument root = model(member("active", structOf("")));
    editor(root, false).ensureHistory();
    EXPECT_EQ(bytes(root),
              bytesOf(member("active", structOf("")) + member("history", arrayOf({}))));

    const std::string withHistory = member("history", arrayOf({record("1")}));
    RegistryDocument kept = model(withHistory);
    editor(kept, false).ensureHistory();
    EXPECT_EQ(bytes(kept), bytesOf(withHistory));
}

// A load writes the document only when an editor says it changed it, so a
// change the flag misses would be lost, and a flag raised for nothing costs
// a serialisation of the whole document.
TEST_F(RegistryEditorTest, ReportsExactlyTheChangesItMakes) {
    using Edit = std::function<void(RegistryEditor&)>;
    const Edit enter = [](RegistryEditor& e) { e.enterKey(*keyOf(), false); };
    const Edit enterAnew = [](RegistryEditor& e) { e.enterKey(*keyOf(), true); };
    const Edit keepAll = [](RegistryEditor& e) {
        e.keepActiveEntries([](const std::string&, const XmlRpcValue&) { return true; });
    };
    const Edit dropB = [](RegistryEditor& e) {
        e.keepActiveEntries([](const std::string& id, const XmlRpcValue&) { return id != "b"; });
    };
    const Edit ensureHistory = [](RegistryEditor& e) { e.ensureHistory(); };
    const Edit purge = [](RegistryEditor& e) { e.purgeHistory("1234.5678"); };
    const Edit addRecord = [](RegistryEditor& e) {
        e.addHistoryRecord(document(member("key_number", str("9"))));
    };
    const Edit removeB = [](RegistryEditor& e) { e.removeActiveEntry("b"); };

    const std::string inLine = member("1234.5678", kEntered);
    const std::string history = member("history", arrayOf({record("99.1")}));
    const std::string ab = member("a", structOf("")) + member("b", structOf(""));
    struct Case {
        const char* what;
        std::string rootMembers;
        Edit edit;
        bool changes;
    } cases[] = {
        {"entry in line", member("active", structOf(inLine)) + history, enter, false},
        {"no active", history, enter, true},
        {"no entry", member("active", structOf("")), enter, true},
        {"entry not a struct", member("active", structOf(member("1234.5678", str("x")))), enter,
         true},
        {"update time drawn anew",
         member("active", structOf(member("1234.5678", entry(dateTime("20200101T00:00:00"),
                                                             "keyAb3dE9fZ", "tarvo-win")))),
         enterAnew, true},
        {"other file name",
         member("active", structOf(member("1234.5678", entry(dateTime("20240305T01:02:03"),
                                                             "keyOTHER", "tarvo-win")))),
         enter, true},
        {"other product",
         member("active", structOf(member("1234.5678", entry(dateTime("20240305T01:02:03"),
                                                             "keyAb3dE9fZ", "tarvo-unix")))),
         enter, true},
        {"a record of the key entered",
         member("active", structOf(inLine)) + member("history", arrayOf({record("1234.5678")})),
         enter, true},
        {"all entries kept", member("active", structOf(ab)), keepAll, false},
        {"an entry dropped", member("active", structOf(ab)), dropB, true},
        {"active created to keep entries in", history, keepAll, true},
        {"history there", history, ensureHistory, false},
        {"history created", member("active", structOf("")), ensureHistory, true},
        {"no record to purge", history, purge, false},
        {"a record purged", member("history", arrayOf({record("1234.5678")})), purge, true},
        {"a record added", history, addRecord, true},
        {"an entry removed", member("active", structOf(ab)), removeB, true},
    };
    for (const Case& c : cases) {
        RegistryDocument root = model(c.rootMembers);
        const std::string before = bytes(root);
        bool changed = false;
        // The fourth argument points at a flag the editor raises. Each case compares it with
        // whether the serialised bytes actually differ, so a missed change and a false alarm both
        // fail.
        RegistryEditor editor(root, true, drawOneHourTwoMinutesThree, &changed);
        c.edit(editor);
        EXPECT_EQ(bytes(root) != before, c.changes) << c.what;
        EXPECT_EQ(changed, c.changes) << c.what;
    }
}

// A string member, even an empty one, comes back as a value. A member of another type or a missing
// one gives nullopt, so a caller cannot take an i4 for text.
TEST(RegistryMemberHelpers, StringMember) {
    const XmlRpcValue record =
        document(member("s", str("text")) + member("n", "<i4>1</i4>") + member("e", str("")));
    EXPECT_EQ(stringMember(record, "s"), std::optional<std::string>("text"));
    EXPECT_EQ(stringMember(record, "e"), std::optional<std::string>(""));
    EXPECT_EQ(stringMember(record, "n"), std::nullopt);
    EXPECT_EQ(stringMember(record, "missing"), std::nullopt);
}

// With write access false, setting a member to a value equal to the current one passes without
// change. Any difference throws with the read-only message and leaves the document unchanged:
// another string, the same text as another type, a missing member, or a struct value.
TEST(RegistryMemberHelpers, SetMemberNeedsWriteAccessOnlyForChanges) {
    const std::string text =
        member("active", structOf(member("1234.5678", entry(dateTime("20240305T07:09:03"),
                                                            "keyAb3dE9fZ", "tarvo-win"))));
    RegistryDocument root = model(text);
    // The entry is looked up through root.active, so setMember on it changes root itself, as the
    // final bytes show.
    XmlRpcValue entry = root.active.find("1234.5678");

    // Equal values: nothing changes, no write access needed.
    setMember(entry, "filename", XmlRpcValue::newString("keyAb3dE9fZ"), false);
    setMember(entry, "update_time", XmlRpcValue::newDateTime("20240305T07:09:03"), false);
    EXPECT_EQ(bytes(root), bytesOf(text));

    struct Case {
        const char* what;
        std::string name;
        XmlRpcValue value;
    } changes[] = {
        {"different string", "filename", XmlRpcValue::newString("keyOTHER123")},
        {"same text, other type", "update_time", XmlRpcValue::newString("20240305T07:09:03")},
        {"missing member", "key_update_cookie", XmlRpcValue::newString("ticket")},
        {"struct value", "filename", XmlRpcValue::newStruct()},
    };
    for (const Case& c : changes) {
        try {
            setMember(entry, c.name, c.value, false);
            ADD_FAILURE() << c.what << ": changed without write access";
        } catch (const ExRepositoryRequiresWrite& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Repository requires writing, but opened in read-only mode");
        }
        EXPECT_EQ(bytes(root), bytesOf(text)) << c.what;
    }

    // Writable: the change lands in the shared document, in place.
    setMember(entry, "filename", XmlRpcValue::newString("keyOTHER123"), true);
    setMember(entry, "key_update_cookie", XmlRpcValue::newString("ticket"), true);
    EXPECT_EQ(
        bytes(root),
        bytesOf(member("active", structOf(member(
                                     "1234.5678",
                                     structOf(member("update_time", dateTime("20240305T07:09:03")) +
                                              member("filename", str("keyOTHER123")) +
                                              member("key_product_name", str("tarvo-win")) +
                                              member("key_update_cookie", str("ticket"))))))));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
