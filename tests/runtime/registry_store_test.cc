/*
 * Tests the registry-file parser. parseStore turns the text of a registry export into a Store,
 * whose findValue and hasKey answer by key path and value name; the text may be UTF-8 or UTF-16LE
 * and may carry either header. Table-driven cases check several things: that every encoding gives
 * the same result, the exact bytes each value type produces, case-insensitive lookup of keys and
 * names, merging and deletion forms, canonicalKeyPath, and the line and reason that
 * RegistryFormatError reports for malformed input. Every input is built in memory, so no test
 * touches files or depends on the order tests run.
 */
#include "runtime/registry_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using registry::parseStore;
using registry::RegistryFormatError;
using registry::Store;
using registry::Value;

// Both headers end in CRLF. parseValueLine appends another CRLF, so its files have a blank line
// after the header.
const std::string kHeader5 = "Windows Registry Editor Version 5.00\r\n";
const std::string kHeader4 = "REGEDIT4\r\n";
// The inputs often write HKLM while lookups go through this long root name, so most lookups also
// exercise root abbreviation.
const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test";

// Emits the FF FE byte-order mark, then each code unit low byte first; u"A" gives FF FE 41 00. It
// works unit by unit, so a surrogate pair comes out as two units.
std::string utf16le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

// One value line under [HKLM\SOFTWARE\Test], parsed with the given header.
Store parseValueLine(const std::string& header, const std::string& line) {
    // The second argument is the file name that parse errors quote.
    return parseStore(header + "\r\n[HKLM\\SOFTWARE\\Test]\r\n" + line + "\r\n", "test.reg");
}

// --- encodings -------------------------------------------------------------

struct EncodingCase {
    // name becomes the gtest parameter suffix through the lambda passed to
    // INSTANTIATE_TEST_SUITE_P, so it must be a valid identifier; bytes is the complete file
    // content.
    const char* name;
    std::string bytes;
};

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

// Every case must yield a string value whose é is the UTF-8 pair C3 A9, so UTF-16LE input is
// expected to come out converted to UTF-8.
TEST_P(EncodingTest, ReadsTheSameValueWhateverTheEncoding) {
    Store store = parseStore(GetParam().bytes, "test.reg");
    const Value* value = store.findValue(kKey, "Root");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, registry::kTypeString);
    EXPECT_EQ(value->data, "/opt/caf\xC3\xA9");
}

// The body ends its lines with bare LF while the headers use CRLF, so mixed line endings within
// one file are covered too.
const std::string kUtf8Body =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"Root\"=\"/opt/caf\xC3\xA9\"\n";

// Each case varies one thing: a UTF-8 byte-order mark, an LF-only header, the REGEDIT4 header,
// UTF-16LE with and without a final newline, and comments or blank lines before and after the
// header. The REGEDIT4 case shows that a quoted string stays as its UTF-8 bytes under the narrow
// header.
const EncodingCase kEncodingCases[] = {
    {"Utf8", kHeader5 + kUtf8Body},
    {"Utf8Bom", "\xEF\xBB\xBF" + kHeader5 + kUtf8Body},
    {"Utf8LfOnly", "Windows Registry Editor Version 5.00\n\n" + kUtf8Body},
    {"Regedit4", kHeader4 + kUtf8Body},
    {"Utf16le", utf16le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n"
                        u"\"Root\"=\"/opt/caf\u00e9\"\r\n")},
    {"Utf16leNoFinalNewline", utf16le(u"Windows Registry Editor Version 5.00\r\n"
                                      u"[HKLM\\SOFTWARE\\Test]\r\n\"Root\"=\"/opt/caf\u00e9\"")},
    {"CommentsAndBlankLinesAnywhere", "; exported by hand\r\n\r\n" + kHeader5 +
                                          "; the test key\r\n  \r\n" + kUtf8Body + "; end\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Encodings, EncodingTest, testing::ValuesIn(kEncodingCases),
                         [](const testing::TestParamInfo<EncodingCase>& info) {
                             return std::string(info.param.name);
                         });

// --- value types ------------------------------------------------------------

struct ValueCase {
    // Only the first character is tested: "5" selects the 5.00 header, anything else REGEDIT4.
    const char* header;  // "5" or "4"
    const char* line;
    const char* name;
    // The numeric type code: quoted strings give 1, dword: gives 4, hex: gives 3, and hex(n) gives
    // n read as hex digits, so hex(b) is 11 and hex(FFFF0001) keeps the full 32 bits.
    uint32_t type;
    // Expected raw bytes. Strings are UTF-8 without their terminator, and dwords are four bytes
    // low byte first.
    std::string data;
};

// Worked numbers: dword:0000002a stores 2a 00 00 00, dword:1 pads to 01 00 00 00, and 12345678
// stores 78 56 34 12. hex(5) keeps its bytes in written order, with no reordering. Spaces around
// '=', around bytes, after "hex:" and a trailing comma are all accepted, as is a one-digit byte. A
// ';' inside quotes is text, while one after the value starts a comment.
const ValueCase kValueCases[] = {
    {"5", R"("v"="plain text")", "v", 1, "plain text"},
    {"5", R"("v"="say \"hi\" in C:\\dir")", "v", 1, "say \"hi\" in C:\\dir"},
    // A lone backslash is taken as written, as the registry editors do.
    {"5", R"("v"="C:\Tarvo\new")", "v", 1, "C:\\Tarvo\\new"},
    {"5", R"("v"="")", "v", 1, ""},
    {"5", R"("v"="a;b" ; trailing comment)", "v", 1, "a;b"},
    {"5", R"("v" = "spaced")", "v", 1, "spaced"},
    {"5", R"("we\"ird=name"="x")", "we\"ird=name", 1, "x"},
    {"5", R"(@="default")", "", 1, "default"},
    {"5", R"("v"=dword:0000002a)", "v", 4, std::string("\x2a\0\0\0", 4)},
    {"5", R"("v"=DWORD:FfFfFfFf)", "v", 4, "\xFF\xFF\xFF\xFF"},
    {"5", R"("v"=dword:1)", "v", 4, std::string("\x01\0\0\0", 4)},
    {"5", R"("v"=dword:12345678 ; comment)", "v", 4, "\x78\x56\x34\x12"},
    {"5", R"("v"=hex:01,ff,00)", "v", 3, std::string("\x01\xFF\x00", 3)},
    {"5", R"("v"=hex:)", "v", 3, ""},
    {"5", R"("v" = HEX: 01 , 2 ,)", "v", 3, "\x01\x02"},
    {"5", R"("v"=hex(3):7f)", "v", 3, "\x7F"},
    {"5", R"("v"=hex(0):)", "v", 0, ""},
    {"5", R"("v"=hex(4):2a,00,00,00)", "v", 4, std::string("\x2a\0\0\0", 4)},
    {"5", R"("v"=hex(5):00,00,00,2a)", "v", 5, std::string("\0\0\0\x2a", 4)},
    {"5", R"("v"=hex(b):01,00,00,00,00,00,00,80)", "v", 11, std::string("\x01\0\0\0\0\0\0\x80", 8)},
    {"5", R"("v"=hex(FFFF0001):09)", "v", 0xFFFF0001u, "\x09"},
    // Strings in hex lists are UTF-16LE in 5.00 files, cut at the terminator.
    {"5", R"("v"=hex(1):e9,00,00,00,41,00)", "v", 1, "\xC3\xA9"},
    {"5", R"("v"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00)", "v", 2, "%HOME%"},
    {"5", R"("v"=hex(2):)", "v", 2, ""},
    {"5", R"("v"=hex(1):3d,d8,00,de,00,00)", "v", 1, "\xF0\x9F\x98\x80"},
    {"5", R"("v"=hex(1):00,d8,41,00)", "v", 1,
     "\xEF\xBF\xBD"
     "A"},
    {"5", R"("v"=hex(1):41,00,42)", "v", 1, "A"},
    {"5", R"("v"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00,7a,00)", "v", 7,
     std::string("a\0bc\0", 5)},
    {"5", R"("v"=hex(7):00,00,61,00)", "v", 7, ""},
    // ... and narrow in REGEDIT4 files.
    {"4", R"("v"=hex(2):25,48,4f,4d,45,25,00)", "v", 2, "%HOME%"},
    {"4", R"("v"=hex(1):c3,a9,00,41)", "v", 1, "\xC3\xA9"},
    {"4", R"("v"=hex(7):61,00,62,63,00,00)", "v", 7, std::string("a\0bc\0", 5)},
    {"4", R"("v"=dword:00000010)", "v", 4, std::string("\x10\0\0\0", 4)},
};

// More rules from the table. An odd trailing byte in a UTF-16 list is dropped ("41,00,42" gives
// "A"). An unpaired high surrogate becomes EF BF BD, and the pair 3d,d8,00,de becomes four UTF-8
// bytes. A hex(7) list keeps each string's terminating zero and stops at the first empty string,
// so "7a,00" after it is ignored. A list that starts with a zero unit gives empty data.
TEST(RegistryStoreValues, EveryTypeReadsToItsTypeAndData) {
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.line);
        Store store = parseValueLine(c.header[0] == '5' ? kHeader5 : kHeader4, c.line);
        // An empty name addresses the default value, written as @ in the file.
        const Value* value = store.findValue(kKey, c.name);
        // An ASSERT failure leaves the whole test, so later cases are skipped; SCOPED_TRACE names
        // the failing line.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
}

// A trailing backslash continues a hex list onto the next line. Leading spaces or tabs there are
// ignored, LF or CRLF may end the line, and the comma before the backslash may be missing: "0a\"
// followed by "0b" joins to 0a 0b. Value "d" checks that normal parsing resumes after a
// continuation.
TEST(RegistryStoreValues, HexListContinuesOverLines) {
    Store store = parseStore(kHeader5 +
                                 "[HKLM\\SOFTWARE\\Test]\r\n"
                                 "\"a\"=hex:01,02,\\\r\n"
                                 "  03,04,\\\r\n"
                                 "\t05\r\n"
                                 "\"b\"=hex(2):41,00,\\\n"
                                 "  42,00,00,00\n"
                                 "\"c\"=hex:0a\\\r\n"
                                 "  0b\r\n"
                                 "\"d\"=\"after\"\r\n",
                             "test.reg");
    EXPECT_EQ(store.findValue(kKey, "a")->data, "\x01\x02\x03\x04\x05");
    EXPECT_EQ(store.findValue(kKey, "b")->data, "AB");
    EXPECT_EQ(store.findValue(kKey, "c")->data, "\x0a\x0b");
    EXPECT_EQ(store.findValue(kKey, "d")->data, "after");
}

// --- keys, names and their letter case -------------------------------------

TEST(RegistryStoreKeys, PathsAndNamesIgnoreLetterCase) {
    // The file spells the root in lowercase and the segments in mixed case. The lookups below use
    // the long and short root names, other letter cases and a trailing backslash.
    Store store = parseStore(kHeader5 +
                                 "[hkey_local_machine\\Software\\TARVO\\ZRA Config\\Config]\r\n"
                                 "\"Product_Root_D\"=\"/opt/tarvo\"\r\n",
                             "test.reg");
    for (const char* path : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config",
                             "HKLM\\software\\tarvo\\zra config\\config",
                             "hklm\\SOFTWARE\\Tarvo\\ZRA Config\\Config\\"}) {
        SCOPED_TRACE(path);
        const Value* value = store.findValue(path, "PRODUCT_ROOT_D");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->data, "/opt/tarvo");
    }
    // Values belong to their own key only: the parent key and the same path under another root
    // both give nullptr.
    EXPECT_EQ(store.findValue("HKLM\\SOFTWARE\\Tarvo\\ZRA Config", "PRODUCT_ROOT_D"), nullptr);
    EXPECT_EQ(store.findValue("HKCU\\SOFTWARE\\Tarvo\\ZRA Config\\Config", "PRODUCT_ROOT_D"),
              nullptr);
}

// Defining a key makes every ancestor exist for hasKey, down to the bare root. Matching goes by
// whole segments, so "A\\BC" does not match "A\\B\\C".
TEST(RegistryStoreKeys, KeyImpliesItsParentsButNotItsSiblings) {
    Store store = parseStore(kHeader5 + "[HKLM\\A\\B\\C]\r\n", "test.reg");
    EXPECT_TRUE(store.hasKey("HKLM"));
    EXPECT_TRUE(store.hasKey("HKLM\\A"));
    EXPECT_TRUE(store.hasKey("HKLM\\a\\b"));
    EXPECT_TRUE(store.hasKey("HKLM\\A\\B\\C"));
    EXPECT_FALSE(store.hasKey("HKLM\\A\\B\\C\\D"));
    EXPECT_FALSE(store.hasKey("HKLM\\A\\BC"));
}

// The third block repeats the first key as TEST and redefines "a" as A. Keys and names merge
// case-insensitively, so the later dword replaces the string, while "b" from the first block
// survives and "a" under Other is untouched.
TEST(RegistryStoreKeys, LaterDefinitionsWinAndRepeatedKeysMerge) {
    Store store = parseStore(kHeader5 +
                                 "[HKLM\\SOFTWARE\\Test]\r\n\"a\"=\"1\"\r\n\"b\"=\"1\"\r\n"
                                 "[HKLM\\SOFTWARE\\Other]\r\n\"a\"=\"other\"\r\n"
                                 "[HKLM\\SOFTWARE\\TEST]\r\n\"A\"=dword:00000002\r\n",
                             "test.reg");
    EXPECT_EQ(store.findValue(kKey, "a")->type, registry::kTypeDword);
    EXPECT_EQ(store.findValue(kKey, "b")->data, "1");
    EXPECT_EQ(store.findValue("HKLM\\SOFTWARE\\Other", "a")->data, "other");
}

// Order matters here. "gone"=- and @=- remove values that were set earlier. [-HKLM\\a\\b] removes
// B and every key below it, matching case-insensitively. Value lines after a deleted-key header,
// including a continued hex list, parse without error and are stored nowhere.
TEST(RegistryStoreKeys, DeletionFormsRemoveKeysAndValues) {
    Store store = parseStore(kHeader5 +
                                 "[HKLM\\A]\r\n\"keep\"=\"1\"\r\n\"gone\"=\"1\"\r\n@=\"d\"\r\n"
                                 "[HKLM\\A\\B]\r\n\"v\"=\"1\"\r\n"
                                 "[HKLM\\A\\B\\C]\r\n"
                                 "[HKLM\\A\\BX]\r\n\"v\"=\"sibling\"\r\n"
                                 "[HKLM\\A]\r\n\"gone\"=-\r\n@=-\r\n"
                                 "[-HKLM\\a\\b]\r\n"
                                 "\"orphan\"=\"values under a deleted key go nowhere\"\r\n"
                                 "\"orphan2\"=hex:01,\\\r\n  02\r\n",
                             "test.reg");
    EXPECT_NE(store.findValue("HKLM\\A", "keep"), nullptr);
    EXPECT_EQ(store.findValue("HKLM\\A", "gone"), nullptr);
    // The empty name is the default value, removed by @=-.
    EXPECT_EQ(store.findValue("HKLM\\A", ""), nullptr);
    EXPECT_FALSE(store.hasKey("HKLM\\A\\B"));
    EXPECT_FALSE(store.hasKey("HKLM\\A\\B\\C"));
    // Deleting B must not touch a sibling whose name merely starts with B.
    ASSERT_NE(store.findValue("HKLM\\A\\BX", "v"), nullptr);
    EXPECT_EQ(store.findValue("HKLM\\A\\BX", "v")->data, "sibling");
    EXPECT_EQ(store.findValue("HKLM\\A", "orphan"), nullptr);
    EXPECT_EQ(store.findValue("HKLM\\A\\B", "orphan"), nullptr);
}

// Deleting a key drops its values, so a later header for the same path starts with no values
// instead of reviving the old ones.
TEST(RegistryStoreKeys, KeyDeletedThenRecreatedStartsEmpty) {
    Store store = parseStore(kHeader5 +
                                 "[HKLM\\A]\r\n\"old\"=\"1\"\r\n"
                                 "[-HKLM\\A]\r\n"
                                 "[HKLM\\A]\r\n\"new\"=\"2\"\r\n",
                             "test.reg");
    EXPECT_EQ(store.findValue("HKLM\\A", "old"), nullptr);
    ASSERT_NE(store.findValue("HKLM\\A", "new"), nullptr);
}

struct CanonicalCase {
    const char* path;
    const char* canonical;
};

// Expected behaviour: lowercase the path, expand HKLM, HKCU, HKU and HKCC to their full root
// names, and drop one trailing backslash. An empty string marks rejection: an empty segment from a
// doubled backslash, a leading backslash, an unknown root or empty input.
TEST(RegistryStoreKeys, CanonicalKeyPaths) {
    const CanonicalCase cases[] = {
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", "hkey_local_machine\\software\\x"},
        {"HKLM\\Software\\X\\", "hkey_local_machine\\software\\x"},
        {"hklm", "hkey_local_machine"},
        {"HKLM\\", "hkey_local_machine"},
        {"HKCU\\A", "hkey_current_user\\a"},
        {"HKEY_CLASSES_ROOT\\.txt", "hkey_classes_root\\.txt"},
        {"HKU\\S-1", "hkey_users\\s-1"},
        {"HKCC\\A", "hkey_current_config\\a"},
        {"HKLM\\A/B", "hkey_local_machine\\a/b"},  // "/" is an ordinary name character
        {"HKLM\\A\\\\B", ""},
        {"HKLM\\\\A", ""},
        {"HKEY_NOWHERE\\A", ""},
        {"", ""},
        {"\\HKLM\\A", ""},
    };
    for (const CanonicalCase& c : cases) {
        EXPECT_EQ(registry::canonicalKeyPath(c.path), c.canonical) << c.path;
    }
}

// --- malformed stores --------------------------------------------------------

struct MalformedCase {
    // text is the whole file; line is the 1-based line the error must cite; reason is the exact
    // reason text.
    std::string text;
    int line;
    const char* reason;
};

const char* const kNoHeader =
    "no header line \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"";

TEST(RegistryStoreMalformed, ErrorsNameTheFileTheLineAndTheFault) {
    const std::string k = kHeader5 + "[HKLM\\A]\r\n";  // value lines below start at line 3
    // A key line must end exactly at ']', so a comment after it is an error even though value
    // lines allow one. Reasons quote the offending text: dword:123456789 has nine digits, more
    // than the eight a dword holds, and 0x10 fails because the prefix is not accepted. An escaped
    // quote before the line end leaves the string open. FE FF at the start is refused as
    // big-endian UTF-16.
    const MalformedCase cases[] = {
        {"", 1, kNoHeader},
        {"REGEDIT5\r\n", 1, kNoHeader},
        {"\r\n; only comments\r\n", 2, kNoHeader},
        {"[HKLM\\A]\r\n\"a\"=\"b\"\r\n", 1, kNoHeader},
        {"Windows Registry Editor Version 5.0\r\n", 1, kNoHeader},
        {"\xFE\xFF\0W", 1, "UTF-16 big-endian text is not supported"},
        {kHeader5 + "\r\n\"a\"=\"b\"\r\n", 3, "value outside a key"},
        {kHeader5 + "[HKLM\\A\r\n", 2, "key line without closing ']'"},
        {kHeader5 + "[HKLM\\A] ; comment\r\n", 2, "key line without closing ']'"},
        {kHeader5 + "[HKEY_NOWHERE\\A]\r\n", 2, "invalid key path 'HKEY_NOWHERE\\A'"},
        {kHeader5 + "[HKLM\\A\\\\B]\r\n", 2, "invalid key path 'HKLM\\A\\\\B'"},
        {kHeader5 + "[]\r\n", 2, "invalid key path ''"},
        {kHeader5 + "[-]\r\n", 2, "invalid key path ''"},
        {kHeader5 + "garbage\r\n", 2, "unexpected text"},
        {k + "\"a\"=\"unterminated\r\n", 3, "unterminated string"},
        {k + "\"a\"=\"ends in escape\\\"\r\n", 3, "unterminated string"},
        {k + "\"a\r\n", 3, "unterminated string"},
        {k + "\"a\"\"b\"\r\n", 3, "missing '=' after the value name"},
        {k + "@\r\n", 3, "missing '=' after the value name"},
        {k + "\"a\"=\r\n", 3, "unknown value type"},
        {k + "\"a\"=qword:1\r\n", 3, "unknown value type"},
        {k + "\"a\"=hex(2)01\r\n", 3, "unknown value type"},
        {k + "\"a\"=dword:\r\n", 3, "invalid dword value ''"},
        {k + "\"a\"=dword:123456789\r\n", 3, "invalid dword value '123456789'"},
        {k + "\"a\"=dword:-1\r\n", 3, "invalid dword value '-1'"},
        {k + "\"a\"=dword:0x10\r\n", 3, "invalid dword value '0x10'"},
        {k + "\"a\"=dword:1 2\r\n", 3, "unexpected text after the value"},
        {k + "\"a\"=\"b\" c\r\n", 3, "unexpected text after the value"},
        {k + "\"a\"=hex:1g\r\n", 3, "invalid byte '1g' in hex list"},
        {k + "\"a\"=hex:123\r\n", 3, "invalid byte '123' in hex list"},
        {k + "\"a\"=hex:01,,02\r\n", 3, "empty byte in hex list"},
        {k + "\"a\"=hex:,\r\n", 3, "empty byte in hex list"},
        {k + "\"a\"=hex(:01\r\n", 3, "invalid value type in hex(...)"},
        {k + "\"a\"=hex(2:01\r\n", 3, "invalid value type in hex(...)"},
        {k + "\"a\"=hex():01\r\n", 3, "invalid value type in hex(...)"},
        {k + "\"a\"=hex(123456789):01\r\n", 3, "invalid value type in hex(...)"},
        // Line numbers go on counting through continued hex lists.
        {k + "\"a\"=hex:01,\\\r\n  zz\r\n", 4, "invalid byte 'zz' in hex list"},
        {k + "\"a\"=hex:01,\\\r\n  02,\\\r\n  03\r\nbad\r\n", 6, "unexpected text"},
        {k + "\"a\"=hex:01,\\", 3, "hex list continues past the end of the file"},
        {k + "\"a\"=hex:01,\\\r\n  02,\\\r\n", 4, "hex list continues past the end of the file"},
        {utf16le(u"Windows Registry Editor Version 5.00\r\n[HKLM\\A]\r\n\"a\"=hex:x\r\n"), 3,
         "invalid byte 'x' in hex list"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseStore(c.text, "/etc/tarvo/test.reg");
            // Reached only if parseStore returns. ADD_FAILURE records the failure and the loop
            // goes on; an exception of any other type escapes the catch and ends the test.
            ADD_FAILURE() << "parsed without error";
        } catch (const RegistryFormatError& error) {
            EXPECT_EQ(error.line(), c.line);
            EXPECT_EQ(error.reason(), c.reason);
            // message() joins the file name, line and reason in this fixed form, and the registry
            // readers in the other test pass it on unchanged.
            EXPECT_EQ(error.message(), "Malformed registry file '/etc/tarvo/test.reg' line " +
                                           std::to_string(c.line) + ": " + c.reason);
        }
    }
}

// A format error from parseStore can be caught as the general vexception.
TEST(RegistryStoreMalformed, FormatErrorIsAVexception) {
    EXPECT_THROW(parseStore("nothing", "x.reg"), vexception);
}

}  // namespace
