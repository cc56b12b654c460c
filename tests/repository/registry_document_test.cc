/*
 * Tests the layer that turns the registry's XML-RPC value tree into text and back. The serialiser
 * must produce exact bytes, with CRLF breaks and members in insertion order. Parsing accepts an
 * XML declaration, other spacing and untyped string values. Unreadable text must fail with a
 * message that starts with the file's path. Reading maps a missing file to an empty struct and
 * refuses non-regular or empty files. Writing must leave the old registry.xml in place when the
 * new text would not read back. fixtureRoot and kFixtureText describe the same document, so tests
 * can check each against the other.
 */
#include "repository/registry_document.h"

#include <gtest/gtest.h>
#include <xmlrpc-c/base.h>
#include <xmlrpc-c/util.h>

#include <cstring>

#include "key/filesystem_error.h"
#include "repository/file_replacement.h"
#include "repository/repository_files.h"
#include "repository/time_value.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

using test_support::listDirectory;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

// Scalars the registry code never creates itself but must compare.
XmlRpcValue intValue(int v) {
    // The env is initialised because every xmlrpc-c constructor reports its failure through it;
    // the new value is handed straight to XmlRpcValue::adopt.
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    return XmlRpcValue::adopt(xmlrpc_int_new(&env, v));
}
XmlRpcValue boolValue(bool v) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    return XmlRpcValue::adopt(xmlrpc_bool_new(&env, v));
}
XmlRpcValue doubleValue(double v) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    return XmlRpcValue::adopt(xmlrpc_double_new(&env, v));
}
XmlRpcValue base64Value(const std::string& bytes) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    // The size is passed along with the data, so bytes after an embedded NUL are kept in the
    // base64 value.
    return XmlRpcValue::adopt(xmlrpc_base64_new(
        &env, bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())));
}
XmlRpcValue nilValue() {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    return XmlRpcValue::adopt(xmlrpc_nil_new(&env));
}
XmlRpcValue i8Value(long long v) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    return XmlRpcValue::adopt(xmlrpc_i8_new(&env, v));
}
// Wraps a date-time in a struct with one member "t". Parsing that text and taking member("t")
// yields a date-time the parser accepts but newDateTime is never given, as with the year-0224 case
// in WritingTheRegistry.
std::string holdingTime(const std::string& time) {
    return "<value><struct><member><name>t</name><value><dateTime.iso8601>" + time +
           "</dateTime.iso8601></value></member></struct></value>";
}
XmlRpcValue str(const std::string& s) {
    return XmlRpcValue::newString(s);
}

// One installed key and one history record, built the way the repository
// builds them.
XmlRpcValue fixtureRoot() {
    // Members are set in the same order they appear in kFixtureText. "history" goes into the root
    // before "active" although it sorts after it, so the byte comparison proves the serialiser
    // keeps insertion order rather than sorting.
    XmlRpcValue entry = XmlRpcValue::newStruct();
    entry.setMember("update_time", XmlRpcValue::newDateTime("20240305T07:09:03"));
    entry.setMember("filename", str("keyAb3dE9fZ"));
    entry.setMember("key_product_name", str("tarvo-win"));
    XmlRpcValue active = XmlRpcValue::newStruct();
    active.setMember("1234.5678", entry);
    XmlRpcValue record = XmlRpcValue::newStruct();
    record.setMember("key_number", str("99.1"));
    record.setMember("remove_time", XmlRpcValue::newDateTime("20231231T23:59:59"));
    XmlRpcValue history = XmlRpcValue::newArray();
    history.append(record);
    XmlRpcValue root = XmlRpcValue::newStruct();
    root.setMember("history", history);
    root.setMember("active", active);
    return root;
}

// The exact serialiser output for fixtureRoot(). A "\r\n" follows each struct opening and each
// member's name and value, and there is no XML declaration and no trailing line break.
const char kFixtureText[] =
    "<value><struct>\r\n"
    "<member><name>history</name>\r\n"
    "<value><array><data>\r\n"
    "<value><struct>\r\n"
    "<member><name>key_number</name>\r\n"
    "<value><string>99.1</string></value></member>\r\n"
    "<member><name>remove_time</name>\r\n"
    "<value><dateTime.iso8601>20231231T23:59:59</dateTime.iso8601></value></member>\r\n"
    "</struct></value>\r\n"
    "</data></array></value></member>\r\n"
    "<member><name>active</name>\r\n"
    "<value><struct>\r\n"
    "<member><name>1234.5678</name>\r\n"
    "<value><struct>\r\n"
    "<member><name>update_time</name>\r\n"
    "<value><dateTime.iso8601>20240305T07:09:03</dateTime.iso8601></value></member>\r\n"
    "<member><name>filename</name>\r\n"
    "<value><string>keyAb3dE9fZ</string></value></member>\r\n"
    "<member><name>key_product_name</name>\r\n"
    "<value><string>tarvo-win</string></value></member>\r\n"
    "</struct></value></member>\r\n"
    "</struct></value></member>\r\n"
    "</struct></value>";

// The comparison is on whole bytes, so any change to line breaks, typed string tags or member
// order in serializeRegistry makes this fail.
TEST(RegistryDocumentTest, SerialisesByteForByteInInsertionOrder) {
    EXPECT_EQ(serializeRegistry(fixtureRoot()), kFixtureText);
}

// Reserialising the parsed text proves the round trip is lossless. memberAt(0) being "history"
// shows the parser keeps document order too.
TEST(RegistryDocumentTest, ReadsWhatItWrites) {
    const XmlRpcValue root = parseRegistry(kFixtureText, "registry.xml");
    EXPECT_EQ(serializeRegistry(root), kFixtureText);
    EXPECT_EQ(root.memberAt(0).first, "history");
    EXPECT_EQ(root.member("active").member("1234.5678").member("filename").asString(),
              "keyAb3dE9fZ");
}

// Each variant differs in declaration (quote style, encoding, standalone, trailing newline) or
// drops all line breaks and writes strings as bare <value>text</value>. All must come back as the
// canonical fixture bytes, so bare values read as strings and are written with an explicit
// <string> tag.
TEST(RegistryDocumentTest, AcceptsAnyFormOfTheSameValue) {
    const std::string plain = kFixtureText;
    const std::string variants[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + plain,
        "<?xml version='1.0'?>\n" + plain + "\n",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>" + plain,
        // No line breaks, untyped string values.
        "<value><struct><member><name>history</name><value><array><data><value><struct>"
        "<member><name>key_number</name><value>99.1</value></member><member>"
        "<name>remove_time</name><value><dateTime.iso8601>20231231T23:59:59</dateTime.iso8601>"
        "</value></member></struct></value></data></array></value></member><member>"
        "<name>active</name><value><struct><member><name>1234.5678</name><value><struct>"
        "<member><name>update_time</name><value><dateTime.iso8601>20240305T07:09:03"
        "</dateTime.iso8601></value></member><member><name>filename</name>"
        "<value>keyAb3dE9fZ</value></member><member><name>key_product_name</name>"
        "<value>tarvo-win</value></member></struct></value></member></struct></value>"
        "</member></struct></value>",
    };
    for (const std::string& text : variants) {
        EXPECT_EQ(serializeRegistry(parseRegistry(text, "r")), plain) << text;
    }
}

// Members the registry code knows nothing about (an i4, a base64 whose content spans lines, the
// smallest i8) are expected back exactly as read, so a load and save never rewrites them.
TEST(RegistryDocumentTest, KeepsUnknownMembersAsRead) {
    const std::string text =
        "<value><struct>\r\n"
        "<member><name>future</name>\r\n"
        "<value><i4>7</i4></value></member>\r\n"
        "<member><name>active</name>\r\n"
        "<value><struct>\r\n"
        "</struct></value></member>\r\n"
        "<member><name>blob</name>\r\n"
        "<value><base64>\r\nAAEC\r\n</base64></value></member>\r\n"
        "<member><name>big</name>\r\n"
        "<value><i8>-9223372036854775808</i8></value></member>\r\n"
        "</struct></value>";
    EXPECT_EQ(serializeRegistry(parseRegistry(text, "r")), text);
}

// Opens depth empty arrays, each inside the last, then closes them all, giving balanced text
// nested depth levels deep. At depth 100 it passes the library's nesting limit.
std::string nestedArrays(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<value><array><data>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</data></array></value>";
    }
    return text;
}

// Every case must throw ExOpenRepositoryRegistry whose message is the quoted path, a newline,
// "XMLRPC error: " and then the fault. With the fixture's first 200 bytes, for example, the text
// is cut inside the history struct.
TEST(RegistryDocumentTest, UnreadableTextsAndTheirMessages) {
    const std::string path = "/srv/repo/registry.xml";
    const std::string prefix = "Cannot parse repository file: \"" + path + "\".\nXMLRPC error: ";
    struct Case {
        const char* what;
        std::string text;
        std::string fault;  // the library's text; empty: any text of its parser
    } cases[] = {
        {"declaration without end", "<?xml version=\"1.0\"<value>1</value>",
         "Invalid XML declaration"},
        {"not XML", "registry", ""},
        {"truncated", std::string(kFixtureText).substr(0, 200), ""},
        {"not an XML-RPC value", "<html><body>repository</body></html>", ""},
        {"two values", "<value><i4>1</i4></value><value><i4>2</i4></value>", ""},
        {"breaking out of the response", "<value>1</value></param><param><value>2</value>", ""},
        {"control character", "<value><string>&#x01;</string></value>", ""},
        {"nesting beyond the library's limit", nestedArrays(100), ""},
        // The library would crash reporting these; the same fault is given.
        {"i8 with junk", "<value><i8>K</i8></value>",
         "<i8> XML element value 'K' invalid because it does not represent a 64 bit integer.  "
         "contains non-numerical junk: 'K'"},
        {"i8 sign only", "<value><ex:i8>-</ex:i8></value>",
         "<i8> XML element value '-' invalid because it does not represent a 64 bit integer.  "
         "contains non-numerical junk: '-'"},
        {"i8 junk in a character reference",
         "<value><struct><member><name>n</name><value><i8>1&#x4B;</i8></value></member>"
         "</struct></value>",
         "<i8> XML element value '1K' invalid because it does not represent a 64 bit integer.  "
         "contains non-numerical junk: 'K'"},
        {"i8 junk in CDATA", "<value><i8><![CDATA[7x]]></i8></value>",
         "<i8> XML element value '7x' invalid because it does not represent a 64 bit integer.  "
         "contains non-numerical junk: 'x'"},
        {"i8 out of range", "<value><i8>9223372036854775808</i8></value>",
         "<i8> XML element value '9223372036854775808' invalid because it does not represent "
         "a 64 bit integer.  Number cannot be represented in 64 bits.  Must be in the range "
         "[-9223372036854775808 - 9223372036854775807]"},
        {"root is not a struct", "<value><string>x</string></value>",
         "Value is not a struct.  It is type #4"},
        {"active is not a struct",
         "<value><struct><member><name>active</name><value><array><data></data></array>"
         "</value></member></struct></value>",
         "Value is not a struct.  It is type #6"},
        {"history is not an array",
         "<value><struct><member><name>history</name><value>none</value></member></struct>"
         "</value>",
         "Value is not an array"},
        {"history record is not a struct",
         "<value><struct><member><name>history</name><value><array><data><value>x</value>"
         "</data></array></value></member></struct></value>",
         "Value is not a struct.  It is type #4"},
    };
    // ADD_FAILURE lets the remaining cases run after one is accepted, while an ASSERT on a bad
    // prefix ends the test, since the fault text after it could not be located.
    for (const Case& c : cases) {
        try {
            parseRegistry(c.text, path);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ExOpenRepositoryRegistry& error) {
            const std::string message = error.what();
            // compare(0, prefix.size(), prefix) == 0 is a starts-with test; a message shorter than
            // the prefix compares unequal.
            ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << c.what << ": " << message;
            const std::string fault = message.substr(prefix.size());
            if (c.fault.empty()) {
                // For cases with no expected text, any non-empty fault is accepted, so the
                // parser's own wording can change without breaking the test.
                EXPECT_FALSE(fault.empty()) << c.what;
            } else {
                EXPECT_EQ(fault, c.fault) << c.what;
            }
        }
    }
}

// Walks one path through each state the reader tells apart: absent, a directory, empty, truncated,
// then valid with a declaration.
TEST(RegistryDocumentTest, ReadingFiles) {
    ScratchDirectory dir;
    const std::string path = dir / "registry.xml";

    // Missing: an empty repository.
    const XmlRpcValue root = readRegistry(path);
    // root must hold a value before type() and memberCount() are asked of it; a missing file
    // yields an empty struct, not a null value.
    ASSERT_TRUE(root);
    EXPECT_EQ(root.type(), XMLRPC_TYPE_STRUCT);
    EXPECT_EQ(root.memberCount(), 0u);

    // Not a regular file: refused, rather than taken for a missing registry
    // that the next writer would rebuild without its history (FIFOs and
    // devices: special_files_test.cc).
    dir.makeDirectory("registry.xml");
    try {
        readRegistry(path);
        FAIL() << "a directory read as the registry";
    } catch (const FilesystemError& error) {
        // The message is "Cannot open file: ", the path and strerror(EISDIR), so the failure is
        // reported by the opening step, not by the parser.
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open file: " + path + ": " + std::strerror(EISDIR));
    }
    // The directory is removed so writeFile can create a regular file at the same path.
    test_support::removeTree(path);

    writeFile(path, "");
    try {
        readRegistry(path);
        FAIL() << "empty file accepted";
    } catch (const ExOpenRepositoryRegistry& error) {
        // An empty file gets its own message rather than the parser's error, and is not treated as
        // an empty registry.
        EXPECT_EQ(std::string(error.what()), "Empty repository file: " + path);
    }

    // The root struct's value is never closed, so this must reach the parser and fail with the
    // standard prefix.
    writeFile(path, "<value><struct></struct>");
    try {
        readRegistry(path);
        FAIL() << "truncated file accepted";
    } catch (const ExOpenRepositoryRegistry& error) {
        const std::string expected =
            "Cannot parse repository file: \"" + path + "\".\nXMLRPC error: ";
        EXPECT_EQ(std::string(error.what()).compare(0, expected.size(), expected), 0)
            << error.what();
    }

    // The declaration and the line feed after it are dropped, because serialising the result gives
    // the bare fixture.
    writeFile(path, std::string("<?xml version=\"1.0\"?>\n") + kFixtureText);
    EXPECT_EQ(serializeRegistry(readRegistry(path)), kFixtureText);
}

// writeRegistry writes to repository_files::registryPath of the directory. Each failure must leave
// the earlier file byte-for-byte and no other entry in the directory.
TEST(RegistryDocumentTest, WritingTheRegistry) {
    ScratchDirectory dir;
    const std::string path = repository_files::registryPath(dir.path());
    writeRegistry(dir.path(), fixtureRoot());
    EXPECT_EQ(readFile(path), kFixtureText);
    // Only registry.xml remains, so any intermediate file the writer uses has already been renamed
    // or removed.
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"registry.xml"});

    try {
        // A default-constructed XmlRpcValue holds no value, and is refused with a logic_error
        // instead of writing an empty file.
        writeRegistry(dir.path(), XmlRpcValue());
        FAIL() << "wrote an empty registry";
    } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write registry.xml. Empty XML string.");
    }

    // A text XML cannot carry would make the next load fail: it never
    // replaces the readable registry.
    XmlRpcValue root = fixtureRoot();
    root.member("active").member("1234.5678").setMember("key_product_name", str("bad\x01"));
    // The directory listing after this throw checks that the rejected text left no file behind
    // beside registry.xml.
    EXPECT_THROW(writeRegistry(dir.path(), root), std::logic_error);
    EXPECT_EQ(readFile(path), kFixtureText);
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"registry.xml"});

    // Well-formed but unreadable: a year before 1000 comes out of the
    // serialiser with fewer than four digits.
    XmlRpcValue early = fixtureRoot();
    early.member("active")
        .member("1234.5678")
        .setMember("update_time", parseRegistry(holdingTime("02240305T07:09:03"), "r").member("t"));
    try {
        writeRegistry(dir.path(), early);
        FAIL() << "wrote a registry that does not read back";
    } catch (const std::logic_error& error) {
        // Only the leading words are checked, since the rest of the message carries the parser's
        // fault text.
        EXPECT_NE(std::string(error.what()).find("Unreadable XML string: "), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(readFile(path), kFixtureText);
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"registry.xml"});
}

// valuesEqual treats values as equal only when they are scalars of the same type with the same
// content. Strings are compared past embedded NULs and base64 by bytes. Values of different types
// never match, even with the same text. Arrays, structs, nil, i8 and a missing value are never
// equal, not even to themselves.
TEST(RegistryDocumentTest, ValuesEqual) {
    // These two are each passed as both a and b in the "itself" cases, so even one object compared
    // with itself must return false.
    const XmlRpcValue array = XmlRpcValue::newArray();
    const XmlRpcValue structure = XmlRpcValue::newStruct();
    struct Case {
        const char* what;
        XmlRpcValue a;
        XmlRpcValue b;
        bool equal;
    } cases[] = {
        {"same int", intValue(5), intValue(5), true},
        {"different int", intValue(5), intValue(6), false},
        {"same boolean", boolValue(true), boolValue(true), true},
        {"different boolean", boolValue(true), boolValue(false), false},
        {"same double", doubleValue(1.5), doubleValue(1.5), true},
        {"different double", doubleValue(1.5), doubleValue(2.5), false},
        {"same dateTime", XmlRpcValue::newDateTime("20240305T07:09:03"),
         XmlRpcValue::newDateTime("20240305T07:09:03"), true},
        {"different dateTime", XmlRpcValue::newDateTime("20240305T07:09:03"),
         XmlRpcValue::newDateTime("20240305T07:09:04"), false},
        {"same string", str("tarvo-win"), str("tarvo-win"), true},
        {"different string", str("tarvo-win"), str("tarvo-unix"), false},
        {"strings differing after a NUL", str(std::string("a\0b", 3)), str(std::string("a\0c", 3)),
         false},
        {"same base64", base64Value("\x01\x02"), base64Value("\x01\x02"), true},
        {"different base64", base64Value("\x01\x02"), base64Value("\x01\x03"), false},
        {"int and string of it", intValue(1), str("1"), false},
        {"string and dateTime of the same text", str("20240305T07:09:03"),
         XmlRpcValue::newDateTime("20240305T07:09:03"), false},
        {"empty arrays", XmlRpcValue::newArray(), XmlRpcValue::newArray(), false},
        {"an array and itself", array, array, false},
        {"empty structs", XmlRpcValue::newStruct(), XmlRpcValue::newStruct(), false},
        {"a struct and itself", structure, structure, false},
        {"nil values", nilValue(), nilValue(), false},
        {"64-bit integers", i8Value(3), i8Value(3), false},
        {"missing value", XmlRpcValue(), str("x"), false},
    };
    // Every case also runs with its arguments swapped, so the result must not depend on argument
    // order.
    for (const Case& c : cases) {
        EXPECT_EQ(valuesEqual(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(valuesEqual(c.b, c.a), c.equal) << c.what << " (swapped)";
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
