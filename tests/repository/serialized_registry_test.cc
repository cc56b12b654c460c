/*
 * Checks a fast reader (`parseSerializedRegistry`) and a separate check (`isSerializedRegistry`)
 * for registry text in the serialiser's own layout against the xmlrpc-c reader (`libraryParse`).
 * Texts in that layout must be taken by both, and must yield what the library yields: the same
 * re-serialised text, the same date-time fields and the same date-time text or fault. Every other
 * text must be declined by both, so it goes to the library. Further cases pin where the two must
 * still agree: nesting depth, text longer than one libxml2 node, and registries over a MiB read
 * through `parseRegistry`.
 */
#include "repository/serialized_registry.h"

#include <gtest/gtest.h>
#include <xmlrpc-c/base.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "repository/library_parse.h"
#include "repository/registry_document.h"

namespace kelmar {
namespace key {
namespace {

using testing::libraryParse;

// Reads a date-time value's broken-down parts through the C API so the two readers can be compared
// field by field. `parts` starts zeroed, and the env is cleaned whatever the read did.
xmlrpc_datetime fieldsOf(const XmlRpcValue& value) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_datetime parts{};
    xmlrpc_read_datetime(&env, value.get(), &parts);
    xmlrpc_env_clean(&env);
    return parts;
}

// The library refuses to write years before 1970 as text.
std::string textOrFault(const XmlRpcValue& time) {
    // Turning the fault into text lets both readers be compared even for a year such as 0000,
    // where `dateTimeText` throws instead of returning.
    try {
        return time.dateTimeText();
    } catch (const ExXmlRpcFault& fault) {
        return std::string("fault: ") + fault.what();
    }
}

// Wraps a date-time text as member "t" of a struct, with a CRLF after the struct's start tag,
// after the name and after the member.
std::string dated(const std::string& time) {
    return "<value><struct>\r\n<member><name>t</name>\r\n<value><dateTime.iso8601>" + time +
           "</dateTime.iso8601></value></member>\r\n</struct></value>";
}

// Wraps a whole `<value>` element as member "m" of a struct, in the same CRLF layout as `dated`.
std::string holding(const std::string& value) {
    return "<value><struct>\r\n<member><name>m</name>\r\n" + value +
           "</member>\r\n</struct></value>";
}

// Texts in the serialiser's own form: read by the fast reader, to exactly
// what xmlrpc-c reads.
TEST(SerializedRegistry, PlainTextsReadAsTheLibraryReadsThem) {
    // Covers an empty struct, empty strings in both spellings, blanks and line breaks kept inside
    // a string, entity and character references mixed with multi-byte UTF-8, empty and mixed
    // arrays, and four-digit years from 0000 to 9999.
    const std::string texts[] = {
        "<value><struct>\r\n</struct></value>",
        holding("<value><string>keyAbCdEfGh</string></value>"),
        holding("<value><string></string></value>"),
        holding("<value><string/></value>"),
        holding("<value><string> spaced \r\n lines </string></value>"),
        holding("<value><string>&lt;&amp;&gt;&quot;&apos;&#13;&#x41;\xc3\xa9\xe2\x82\xac</string>"
                "</value>"),
        holding("<value><array><data>\r\n</data></array></value>"),
        holding("<value><array><data>\r\n<value><struct>\r\n</struct></value>\r\n<value><string>"
                "x</string></value>\r\n</data></array></value>"),
        dated("20261212T10:20:30"),
        dated("20260231T10:20:30"),  // the library takes day 31 of any month
        dated("00000101T00:00:00"),
        dated("99991231T23:59:59"),
    };
    for (const std::string& text : texts) {
        // The fast reader must take the text, and the check must pass it too; a declined text
        // stops this case at once.
        const XmlRpcValue fast = parseSerializedRegistry(text);
        ASSERT_TRUE(fast) << "declined: " << text;
        EXPECT_TRUE(isSerializedRegistry(text)) << text;
        const XmlRpcValue full = libraryParse(text);
        // Equal re-serialised text means the two trees match as far as the serialiser can show.
        EXPECT_EQ(serializeRegistry(fast), serializeRegistry(full)) << text;
        // Only the `dated` texts have a member "t". For them the raw `xmlrpc_datetime` fields are
        // compared byte for byte, and so is the text form, or the fault when there is one.
        if (const XmlRpcValue time = fast.member("t")) {
            const xmlrpc_datetime a = fieldsOf(time);
            const xmlrpc_datetime b = fieldsOf(full.member("t"));
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text;
            EXPECT_EQ(textOrFault(time), textOrFault(full.member("t"))) << text;
        }
    }
}

// Everything else goes to the library, which accepts, reads differently or
// refuses with its own fault text.
TEST(SerializedRegistry, AnythingElseIsLeftToTheLibrary) {
    // Among these are a declaration or blanks outside the root, comments, attributes, an unclosed
    // root, types other than string, struct, array and dateTime, CDATA, elements inside a string,
    // a duplicate member name, stray text in a struct, a name after its value, out-of-range or
    // differently written date fields, an embedded NUL, a stray byte and a four-byte UTF-8
    // character.
    const std::string texts[] = {
        "",
        "<?xml version=\"1.0\"?><value><struct></struct></value>",
        " <value><struct></struct></value>",
        "<value><struct></struct></value>\n",
        "<value><struct></struct></value><!-- c -->",
        "<value><struct><!-- c --></struct></value>",
        "<value a=\"1\"><struct></struct></value>",
        "<value><struct></struct>",
        "<value><struct x:y=\"1\" xmlns:x=\"u\"></struct></value>",
        holding("<value>untyped</value>"),
        holding("<value> <string>x</string></value>"),
        holding("<value><int>1</int></value>"),
        holding("<value><i8>1</i8></value>"),
        holding("<value><boolean>1</boolean></value>"),
        holding("<value><base64>eA==</base64></value>"),
        holding("<value><string><![CDATA[x]]></string></value>"),
        holding("<value><string>a<b/></string></value>"),
        "<value><struct><member><name>m</name><value><string>1</string></value></member>"
        "<member><name>m</name><value><string>2</string></value></member></struct></value>",
        "<value><struct>text<member><name>m</name><value><string>1</string></value></member>"
        "</struct></value>",
        "<value><struct><member><value><string>1</string></value><name>m</name></member>"
        "</struct></value>",
        dated("20261312T10:20:30"),
        dated("20261200T10:20:30"),
        dated("20261212T24:00:00"),
        dated("20261212T10:60:00"),
        dated("20261212T10:20:60"),
        dated("20261212T102030"),
        dated("20261212T10:20:30Z"),
        dated("20261212T10:20:30.5"),
        dated(" 20261212T10:20:30"),
        std::string("<value><struct>\0</struct></value>", 33),
        std::string("<value><string>a</string></value>\0<value><string>b</string></value>", 67),
        "<value><struct>\xff</struct></value>",
        holding("<value><string>\xf0\x9f\x98\x80</string></value>"),
    };
    // Declining is not a failure to read: it leaves the text to the library, which may still
    // accept it.
    for (const std::string& text : texts) {
        EXPECT_FALSE(parseSerializedRegistry(text)) << "taken: " << text;
        EXPECT_FALSE(isSerializedRegistry(text)) << "passed: " << text;
    }
}

// For example, depth 2 gives two `<value><array><data>` openings around one string value, then two
// matching closings.
std::string deeplyNested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<value><array><data>";
    }
    text += "<value><string>x</string></value>";
    for (int i = 0; i < depth; ++i) {
        text += "</data></array></value>";
    }
    return text;
}

TEST(SerializedRegistry, DeepNestingIsLeftToTheLibrary) {
    // Eight levels are within the fast reader's limit, and 200 are past it;
    // `TheCheckAgreesWithTheReader` puts the bound between 15 and 16.
    EXPECT_TRUE(parseSerializedRegistry(deeplyNested(8)));
    EXPECT_FALSE(parseSerializedRegistry(deeplyNested(200)));
}

// The check reads the text as a stream of events where the reader walks a
// tree; both must come to the same answer where the two views differ: text
// split by references, blanks around elements, counts of parts.
TEST(SerializedRegistry, TheCheckAgreesWithTheReader) {
    // Two complete members, named "a" and "b", used to build struct cases.
    const std::string m1 = "<member><name>a</name><value><string>1</string></value></member>";
    const std::string m2 = "<member><name>b</name><value><string>2</string></value></member>";
    // `plain` is what both the reader and the check must answer. Character references to a space
    // and a newline between members count as blanks, but `&#65;` does not. A nested struct may
    // reuse "a", but its parent may not hold "a" twice.
    const struct {
        std::string text;
        bool plain;
    } cases[] = {
        {"<value><struct>" + m1 + "&#32;&#x0a;" + m2 + "</struct></value>", true},
        {"<value><struct>" + m1 + " &#65; " + m2 + "</struct></value>", false},
        {"<value><struct>\r\n" + m1 + "\r\n" + m2 + "\r\n</struct></value>", true},
        {"<value><struct><member> <name>a</name>\n<value><string>1</string></value> </member>"
         "</struct></value>",
         true},
        {holding("<value><string>a&amp;b&#x3c;c</string></value>"), true},
        {holding("<value><string>a<!-- c -->b</string></value>"), false},
        {holding("<value><string>a<?pi x?>b</string></value>"), false},
        {holding("<value><string>x</string><string>y</string></value>"), false},
        {holding("<value><string>x</string> </value>"), false},
        {holding("<value></value>"), false},
        {holding("<value/>"), false},
        {"<value><struct><member><name>a</name></member></struct></value>", false},
        {"<value><struct><member><name>a</name><value><string>1</string></value><value>"
         "<string>1</string></value></member></struct></value>",
         false},
        {"<value><struct><member><name>a<b/></name><value><string>1</string></value></member>"
         "</struct></value>",
         false},
        {"<value><struct><other/></struct></value>", false},
        {"<value><struct>" + m1 + "<member><name>a</name><value><struct>" + m1 +
             "</struct></value></member></struct></value>",
         false},
        {"<value><struct>" + m1 + "<member><name>c</name><value><struct>" + m1 +
             "</struct></value></member></struct></value>",
         true},
        {holding("<value><array><data></data><data></data></array></value>"), false},
        {holding("<value><array></array></value>"), false},
        {holding("<value><array><data><string>x</string></data></array></value>"), false},
        {holding("<value><array><data> <value><string>x</string></value> </data></array>"
                 "</value>"),
         true},
        {holding("<value><dateTime.iso8601>2026&#x31;212T10:20:30</dateTime.iso8601></value>"),
         true},
        {"<value><struct><x:member xmlns:x=\"u\"/></struct></value>", false},
        {"<value><struct><y:member/></struct></value>", false},
        {"<value><struct></struct></value></value>", false},
        {deeplyNested(15), true},
        {deeplyNested(16), false},
    };
    // Each of the two is checked on its own, so a case reports which one disagreed.
    for (const auto& c : cases) {
        EXPECT_EQ(bool(parseSerializedRegistry(c.text)), c.plain) << "reader: " << c.text;
        EXPECT_EQ(isSerializedRegistry(c.text), c.plain) << "check: " << c.text;
    }
}

// libxml2 refuses to build a text node of more than 10,000,000 bytes, so the
// reader leaves such a text to the library; the check must not pass it.
TEST(SerializedRegistry, TextsTooLongForOneNodeAreLeftToTheLibrary) {
    // One length on each side of the 10,000,000-byte node limit, used both as string content and
    // as a run of blanks between struct tags.
    for (const std::size_t length : {std::size_t(9000000), std::size_t(11000000)}) {
        const std::string longString =
            holding("<value><string>" + std::string(length, 'x') + "</string></value>");
        const std::string longBlank =
            "<value><struct>" + std::string(length, ' ') + "</struct></value>";
        // So 9,000,000 bytes must be taken and 11,000,000 must be declined, by both the reader and
        // the check.
        const bool plain = length < 10000000;
        EXPECT_EQ(bool(parseSerializedRegistry(longString)), plain) << length;
        EXPECT_EQ(isSerializedRegistry(longString), plain) << length;
        EXPECT_EQ(bool(parseSerializedRegistry(longBlank)), plain) << length;
        EXPECT_EQ(isSerializedRegistry(longBlank), plain) << length;
    }
}

// The library's default limit of 512 KiB would make a repository of some
// 1,300 keys unreadable; both readers take a registry of over a MiB.
TEST(SerializedRegistry, LargeRegistriesAreRead) {
    // Builds 6,000 entries, each a struct holding a date-time and a string, under "active" in the
    // root.
    XmlRpcValue root = XmlRpcValue::newStruct();
    XmlRpcValue active = XmlRpcValue::newStruct();
    root.setMember("active", active);
    for (int i = 0; i < 6000; ++i) {
        XmlRpcValue entry = XmlRpcValue::newStruct();
        entry.setMember("update_time", XmlRpcValue::newDateTime("20270115T14:04:54"));
        entry.setMember("filename", XmlRpcValue::newString("keyAbCdEfGh"));
        active.setMember("TRV." + std::to_string(10000000 + i) + ".0001", entry);
    }
    const std::string text = serializeRegistry(root);
    // `1u << 20` is 1,048,576 bytes; `parseRegistry` must read the text back so that it
    // re-serialises unchanged.
    ASSERT_GT(text.size(), 1u << 20);
    EXPECT_EQ(serializeRegistry(parseRegistry(text, "registry.xml")), text);
    // Not in the plain form (an int among the members): read by the library.
    const std::string other =
        text.substr(0, text.size() - 17) +
        "<member><name>n</name>\r\n<value><i4>7</i4></value></member>\r\n</struct></value>";
    // `text` ends with the 17 bytes `</struct></value>` that close the root. Cutting them and
    // appending a member holding an `<i4>` leaves the root open, with one value the fast reader
    // does not take.
    ASSERT_FALSE(parseSerializedRegistry(other));
    // The library reads it, so the root holds "active" and the new "n": two members.
    EXPECT_EQ(parseRegistry(other, "registry.xml").memberCount(), 2u);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
