/*
 * Checks that the program's registry document reproduces, byte for byte, what xmlrpc-c's
 * serialiser writes for the library's own parse of the same text. The first test runs a table of
 * texts through both readers: the fast one takes the plain form, and the library's reader takes
 * the rest. For each text it compares three serialisation routes and then the results of removing,
 * appending and replacing entries. The other two tests check `ActiveEntries` directly: its name
 * normalisation, its lookups, and how removal and `keepOnly` keep the order and the index.
 */
#include "repository/active_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "repository/library_parse.h"
#include "repository/registry_document.h"
#include "repository/serialized_registry.h"

namespace kelmar {
namespace key {
namespace {

using testing::libraryParse;

// xmlrpc-c's serialiser of the library value, as the program writes one.
std::string libraryBytes(const XmlRpcValue& value) {
    // The value overload of `serializeRegistry` is the reference. Tests compare the
    // `RegistryDocument` overload against it.
    return serializeRegistry(value);
}

// The library's struct `structValue` without its member `name`, the others
// in their order.
XmlRpcValue libraryWithout(const XmlRpcValue& structValue, const std::string& name) {
    // Builds a fresh struct rather than editing a copy, so the reference keeps the library's
    // member order. An absent `name` gives every member back unchanged.
    XmlRpcValue rebuilt = XmlRpcValue::newStruct();
    for (std::size_t i = 0; i < structValue.memberCount(); ++i) {
        const std::pair<std::string, XmlRpcValue> member = structValue.memberAt(i);
        // Exact string comparison: no name normalisation happens here.
        if (member.first != name) {
            rebuilt.setMember(member.first, member.second);
        }
    }
    return rebuilt;
}

// These helpers build XML-RPC text without escaping anything. Callers pass names and strings
// already entity-encoded, e.g. `&lt;x&gt;`.
std::string member(const std::string& name, const std::string& value) {
    return "<member><name>" + name + "</name><value>" + value + "</value></member>";
}
std::string structOf(const std::string& members) {
    return "<struct>" + members + "</struct>";
}
std::string str(const std::string& text) {
    return "<string>" + text + "</string>";
}
std::string doc(const std::string& rootMembers) {
    return "<value>" + structOf(rootMembers) + "</value>";
}

// A struct entry with a dateTime member and two string members, used wherever an entry's content
// does not matter.
const std::string kEntry =
    structOf(member("update_time", "<dateTime.iso8601>20240305T07:09:03</dateTime.iso8601>") +
             member("filename", str("keyAb3dE9fZ")) + member("key_product_name", str("tarvo")));
// An entry holding a value of every type the library writes.
const std::string kEveryType =
    structOf(member("s", str("a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;")) +
             member("u", "untyped") + member("i", "<i4>-7</i4>") + member("j", "<int>12</int>") +
             member("b", "<boolean>1</boolean>") + member("d", "<double>-2.5</double>") +
             member("t", "<dateTime.iso8601>19991231T23:59:59</dateTime.iso8601>") +
             member("64", "<base64>AAEC/w==</base64>") + member("n", "<nil/>") +
             member("l", "<i8>-9223372036854775808</i8>") +
             member("a", "<array><data><value><i4>1</i4></value><value>" +
                             structOf(member("x", str("y"))) + "</value></data></array>") +
             member("e", "<array><data></data></array>") + member("z", structOf("")));
// A root member other than `active`, so the cases can place `active` first, between or last.
const std::string kHistory =
    member("history", "<array><data><value>" + structOf(member("key_number", str("9.1"))) +
                          "</value></data></array>");
// The middle entry holds every value type. Texts containing it are the ones marked as not plain,
// so the library's reader takes them.
const std::string kActive = member(
    "active", structOf(member("1.1", kEntry) + member("2.2", kEveryType) + member("3.3", kEntry)));

// The document the program keeps of a text gives the bytes xmlrpc-c's
// serialiser gives for xmlrpc-c's own reading of that text, whichever reader
// took it (the fast one, or the library's for texts outside the plain form),
// and so does every edit of its entries.
TEST(ActiveEntriesSplice, DocumentsSerialiseAsTheLibrarySerialisesThem) {
    // Member names with entity-encoded markup, spaces, a leading space, an empty name, and CR
    // given as `&#13;`. One value is a string, not a struct.
    const std::string names = member("a b", kEntry) + member("&lt;x&gt;&amp;&quot;&apos;", kEntry) +
                              member(" lead", str("not a struct")) + member("", kEntry) +
                              member("x&#13;y", kEntry) + member("p&#13;&#10;q", kEntry);
    const std::string plainActive =
        member("active",
               structOf(member("1.1", kEntry) + member("2.2", str("x")) + member("3.3", kEntry)));
    // A root member this code has no use for. It must still come out in the same bytes and place.
    const std::string other = member("future", str("7"));
    // `plain`: the fast reader takes the text; otherwise the library's does.
    struct Case {
        const char* what;
        std::string text;
        bool plain;
    } cases[] = {
        {"no active", doc(kHistory), true},
        {"empty root", doc(""), true},
        {"active empty", doc(member("active", structOf("")) + kHistory), true},
        {"active first", doc(plainActive + kHistory + other), true},
        {"active between", doc(kHistory + plainActive + other), true},
        {"active last", doc(kHistory + other + plainActive), true},
        {"active alone", doc(plainActive), true},
        {"active first, read by the library", doc(kActive + kHistory + other), false},
        {"active between, read by the library", doc(kHistory + kActive + other), false},
        {"active last, read by the library", doc(kHistory + other + kActive), false},
        {"names with markup, spaces, CR", doc(kHistory + member("active", structOf(names))), true},
        {"entries of every type", doc(member("active", structOf(member("1.1", kEveryType)))),
         false},
        {"the serialiser's own line breaks",
         "<value><struct>\r\n<member><name>active</name>\r\n<value><struct>\r\n<member><name>1.1"
         "</name>\r\n<value><string>x</string></value></member>\r\n</struct></value></member>\r\n"
         "</struct></value>",
         true},
        {"a duplicate name, hand-written",
         doc(member("active", structOf(member("1.1", kEntry) + member("2.2", kEntry) +
                                       member("1.1", str("second"))))),
         false},
        {"a duplicate active, hand-written",
         doc(member("active", structOf(member("1.1", kEntry))) + kHistory +
             member("active", structOf(member("2.2", kEntry)))),
         false},
        {"a name given with CR and with LF",
         doc(member("active", structOf(member("x&#13;y", kEntry) + member("x\ny", str("2"))))),
         true},
    };
    // `SCOPED_TRACE` labels every failure in the iteration with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pins which reader takes each text, so a case meant for the library's path cannot
        // silently pass through the fast one.
        EXPECT_EQ(bool(parseSerializedDocument(c.text)), c.plain);
        const XmlRpcValue reference = libraryParse(c.text);
        const RegistryDocument document = parseRegistryDocument(c.text, "registry.xml");
        // Three routes must agree: the document serialised directly, the document turned back into
        // a library value, and a document built from the library's value.
        EXPECT_EQ(serializeRegistry(document), libraryBytes(reference));
        EXPECT_EQ(libraryBytes(document.toValue()), libraryBytes(reference));
        EXPECT_EQ(serializeRegistry(RegistryDocument::fromValue(reference)),
                  libraryBytes(reference));

        // A document without `active`, or with an empty one, has nothing to remove or replace at
        // index 0, so only the round trip is checked.
        const XmlRpcValue active = reference.member("active");
        EXPECT_EQ(document.hasActive(), bool(active));
        if (!active || active.memberCount() == 0) {
            continue;
        }
        // The document keeps as many entries as the library's struct, whatever duplicate names the
        // hand-written cases hold.
        ASSERT_EQ(document.active.size(), active.memberCount());
        // A removal in the middle, and one of a name that is not there.
        for (const std::string& name :
             {active.memberAt(active.memberCount() / 2).first, std::string("no such entry")}) {
            RegistryDocument edited = parseRegistryDocument(c.text, "registry.xml");
            // `remove` reports true only when the name was present. For "no such entry" the
            // expected text is the unchanged document.
            EXPECT_EQ(edited.active.remove(name), name != "no such entry");
            // Each edit starts from a fresh parse of the text, so one edit cannot leak into the
            // next.
            XmlRpcValue expected = libraryParse(c.text);
            expected.setMember("active", libraryWithout(active, name));
            EXPECT_EQ(serializeRegistry(edited), libraryBytes(expected)) << name;
        }
        // An entry appended, and one replaced in its place.
        RegistryDocument edited = parseRegistryDocument(c.text, "registry.xml");
        XmlRpcValue expected = libraryParse(c.text);
        XmlRpcValue expectedActive = expected.member("active");
        // "9.9" is a new name and goes on the end. The first entry's name is then set again and
        // must keep its position.
        for (const std::string& name : {std::string("9.9"), active.memberAt(0).first}) {
            const XmlRpcValue entry = XmlRpcValue::newString("new " + name);
            edited.active.set(name, entry);
            expectedActive.setMember(name, entry);
        }
        EXPECT_EQ(serializeRegistry(edited), libraryBytes(expected));
    }
}

// The index finds, adds and replaces what the library's struct would: a name
// given with a CR or CR LF is the member of the name with an LF.
TEST(ActiveEntries, NamesAsTheLibraryKeepsThem) {
    // By the rule stated above, CR and CR LF become LF. These eight names then give five members:
    // "a", "x\ny", "b", "c\n" and "\n\n".
    const std::vector<std::string> sets = {"a",   "x\ry", "b",   "x\r\ny",
                                           "c\r", "x\ny", "c\n", "\r\r\n"};
    ActiveEntries entries;
    XmlRpcValue library = XmlRpcValue::newStruct();
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const XmlRpcValue value = XmlRpcValue::newString(std::to_string(i));
        entries.set(sets[i], value);
        library.setMember(sets[i], value);
    }
    // The count checks that the index merged the same names as the library did.
    ASSERT_EQ(entries.size(), library.memberCount());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The stored names must be the ones the library keeps, not the spellings first passed to
        // `set`.
        EXPECT_EQ(entries.at(i).first, library.memberAt(i).first) << i;
    }
    EXPECT_EQ(libraryBytes(entries.toStruct()), libraryBytes(library));
    // "\r\r" normalises to "\n\n" and so finds the member set as "\r\r\n". "z" and "" must be
    // missing in both.
    for (const std::string name : {"a", "x\ry", "x\r\ny", "x\ny", "c\r", "\n\n", "\r\r", "z", ""}) {
        const XmlRpcValue mine = entries.find(name);
        const XmlRpcValue theirs = library.member(name);
        ASSERT_EQ(bool(mine), bool(theirs)) << name;
        if (mine) {
            EXPECT_EQ(mine.asString(), theirs.asString()) << name;
        }
    }
    // Worked trace: the first "\r" becomes "\n", the next "\r\n" becomes one "\n", then "\n", and
    // the last "\r" becomes "\n": four LFs before "x".
    EXPECT_EQ(ActiveEntries::libraryName("\r\r\n\n\rx"), "\n\n\n\nx");
    // Building from a struct keeps one entry per library member.
    EXPECT_EQ(ActiveEntries::fromStruct(library).size(), library.memberCount());
}

TEST(ActiveEntries, RemoveAndKeepOnlyKeepTheOrderAndTheIndex) {
    ActiveEntries entries;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        entries.set(name, XmlRpcValue::newString(name));
    }
    // Removing an absent name reports false and changes nothing.
    EXPECT_FALSE(entries.remove("x"));
    // Exactly the name: removal is of a member the program found, never
    // normalised.
    entries.set("x\ny", XmlRpcValue::newString("xy"));
    // The stored name is "x\ny", and removal compares exactly, so the CR spelling misses it.
    EXPECT_FALSE(entries.remove("x\ry"));
    EXPECT_TRUE(entries.remove("x\ny"));
    EXPECT_TRUE(entries.remove("b"));
    // After the removals the entries are a, c, d, e. Each flag keeps or drops the entry at its
    // position.
    entries.keepOnly({true, false, true, true});  // a c d e -> a d e
    std::vector<std::string> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        names.push_back(entries.at(i).first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "e"}));
    // Dropped names must also be gone from the index, not only from the order.
    EXPECT_FALSE(entries.find("b"));
    EXPECT_FALSE(entries.find("c"));
    EXPECT_EQ(entries.find("e").asString(), "e");
    // A name set again after removal is a new entry: it goes on the end, at index 3 after a, d, e,
    // not back in its old place.
    entries.set("c", XmlRpcValue::newString("c2"));
    EXPECT_EQ(entries.at(3).first, "c");
    EXPECT_EQ(entries.find("c").asString(), "c2");
}

}  // namespace
}  // namespace key
}  // namespace kelmar
