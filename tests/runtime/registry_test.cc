/*
 * Tests the registry readers getstr, lookup and getBlob against a store file written by
 * ConfigStore. Each call rereads and reparses that file, so tests rewrite it between calls and see
 * the change. The checks cover UTF-16 and %VAR% expansion, type mismatches, and how each failure
 * maps to an exception class, errno and message: a missing value, or a store that is missing,
 * unreadable, endless or a directory. lookup returns the errno for missing and unreadable stores,
 * but throws for type and format errors.
 */
#include "runtime/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "runtime/registry_store.h"
#include "runtime/system_error.h"
#include "support/config_store.h"

namespace {

using registry::Root;
using test_support::ConfigStore;
using test_support::configStoreText;
using test_support::kCrLf;

// Given without its root; every call passes Root::LocalMachine, and together they name the first
// section of kStoreBody.
const std::string kSubKey = "SOFTWARE\\Tarvo\\ZRA Config\\Config";
// Worked values: "Big" reads as 0xFFFFFFFE. "Expand" holds %CORVENT_TEST%/x as UTF-16LE, continued
// over two lines. "Short" has three bytes, so it cannot pass as a dword, and "BinDword" has four
// bytes but binary type. "Key" holds the bytes that getBlob returns as "<key/>".
const std::string kStoreBody =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n"
    "\"PRODUCT_ROOT_D\"=\"/opt/tarvo\"\r\n"
    "\"Debug\"=dword:00000001\r\n"
    "\"Big\"=dword:fffffffe\r\n"
    "\"Expand\"=hex(2):25,00,43,00,4f,00,52,00,56,00,45,00,4e,00,54,00,5f,00,54,00,\\\r\n"
    "  45,00,53,00,54,00,25,00,2f,00,78,00,00,00\r\n"
    "\"Unset\"=hex(2):25,00,4e,00,4f,00,50,00,45,00,25,00,00,00\r\n"
    "\"Blob\"=hex:00,01,fe,ff\r\n"
    "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
    "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Short\"=hex(4):01,00,00\r\n"
    "\"Dword4\"=hex(4):07,00,00,00\r\n"
    "\"BinDword\"=hex:07,00,00,00\r\n"
    "\"Text\"=\"42\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keys\\Addon]\r\n"
    "\"Key\"=hex:3c,6b,65,79,2f,3e\r\n"
    "\"Str\"=\"<key/>\"\r\n";

class RegistryTest : public testing::Test {
  protected:
    // Every test starts from kStoreBody, so a rewrite by one test does not reach the next.
    void SetUp() override { store_.write(configStoreText(kStoreBody, kCrLf)); }
    ConfigStore store_;
};

// Runs `call` and returns the exception of class E it raised; empty when none.
template <class E = vexception>
std::optional<E> raised(const std::function<void()>& call) {
    // Only E is caught; any other exception propagates and fails the test, so the chosen E is part
    // of the check. The caught copy lets the caller inspect code, message and context afterwards.
    try {
        call();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// The ENOENT message: the system text for error 2, its code, then the call description.
std::string noSuchFile(const std::string& callText) {
    return "No such file or directory (Error code 2) at " + callText;
}

// --- getstr -----------------------------------------------------------------

TEST_F(RegistryTest, GetstrReadsPlainAndExpandableStrings) {
    ::setenv("CORVENT_TEST", "/srv", 1);
    // Value names and sub-key segments match regardless of letter case, and the last argument (1,
    // 2, 0 or 3) does not change the result in these calls.
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "PRODUCT_ROOT_D", 1), "/opt/tarvo");
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "product_root_d", 2), "/opt/tarvo");
    EXPECT_EQ(
        registry::getstr(Root::LocalMachine, "software\\tarvo\\zra config\\CONFIG", "Text", 0),
        "42");
    // With the variable set to /srv, the stored %CORVENT_TEST%/x reads as /srv/x.
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "Expand", 1), "/srv/x");
    // Expansion happens at every read, from the environment of that moment.
    ::setenv("CORVENT_TEST", "/other", 1);
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "Expand", 1), "/other/x");
    ::unsetenv("CORVENT_TEST");
    // An unset variable leaves its reference as written, percent signs included.
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "Expand", 1), "%CORVENT_TEST%/x");
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "Unset", 1), "%NOPE%");
}

// No fixture here; a local ConfigStore is rewritten for each case before the read.
TEST(RegistryExpansion, ReferencesExpandAndStrayPercentSignsStay) {
    ConfigStore store;
    ::setenv("CORVENT_A", "aa", 1);
    ::unsetenv("CORVENT_UNSET");
    struct Case {
        const char* raw;
        const char* expanded;
    };
    // A set variable between percent signs is replaced. An unset name stays with its percent
    // signs, and scanning resumes after it, so a following reference still expands. A lone or
    // unmatched percent sign stays as written.
    const Case cases[] = {
        {"%CORVENT_A%", "aa"},
        {"x%CORVENT_A%y%CORVENT_A%z", "xaayaaz"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"%CORVENT_UNSET%%CORVENT_A%", "%CORVENT_UNSET%aa"},
        {"50% of %CORVENT_A", "50% of %CORVENT_A"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string hex;
        // Encodes each character as one UTF-16LE unit "xx,00,", which holds because every raw
        // string is ASCII; the write below appends the 00,00 terminator. "%%" becomes
        // 25,00,25,00,00,00.
        for (const char* p = c.raw; *p; ++p) {
            char byte[8];
            // Eight bytes fit the six characters of "xx,00," plus the terminating NUL.
            std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(*p));
            hex += byte;
        }
        store.writeConfig({"\"E\"=hex(2):" + hex + "00,00"}, kCrLf);
        EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "E", 1), c.expanded) << c.raw;
    }
    ::unsetenv("CORVENT_A");
}

struct MissingCase {
    const char* name;
    std::string subKey;
    std::string value;
};

// "parent key only" shows that values are not inherited from ancestors, and "value of another key"
// that a name defined elsewhere does not count.
const MissingCase kMissingCases[] = {
    {"missing value", kSubKey, "NoSuchValue"},
    {"missing key", "SOFTWARE\\Tarvo\\ZRA Config\\Nope", "PRODUCT_ROOT_D"},
    {"parent key only", "SOFTWARE\\Tarvo\\ZRA Config", "PRODUCT_ROOT_D"},
    {"value of another key", "SOFTWARE\\Keys\\Addon", "PRODUCT_ROOT_D"},
};

TEST_F(RegistryTest, MissingKeyOrValueIsFileNotFound) {
    for (const MissingCase& c : kMissingCases) {
        SCOPED_TRACE(c.name);
        auto getstr = raised<VFileNotFoundException>(
            [&] { registry::getstr(Root::LocalMachine, c.subKey, c.value, 1); });
        ASSERT_TRUE(getstr.has_value());
        EXPECT_EQ(getstr->code(), ENOENT);
        // report() adds the context line to the message; the line number comes from the exception
        // itself, so the test does not depend on source positions.
        EXPECT_EQ(getstr->report(), noSuchFile("lookup subKey=" + c.subKey + " value=" + c.value) +
                                        "\n   at (registry::getstr line " +
                                        std::to_string(getstr->context().at(0).line) + ")");

        auto blob = raised<VFileNotFoundException>(
            [&] { registry::getBlob(Root::LocalMachine, c.subKey, c.value, 1); });
        ASSERT_TRUE(blob.has_value());
        EXPECT_EQ(blob->message(), noSuchFile("getBlob subKey=" + c.subKey + " value=" + c.value));
        ASSERT_EQ(blob->context().size(), 1u);
        EXPECT_EQ(blob->context()[0].label, "registry::getBlob");

        // On a missing key or value, lookup returns ENOENT instead of throwing and leaves the
        // output alone; the 77 sentinel shows that nothing was written.
        uint32_t number = 77;
        EXPECT_EQ(registry::lookup(Root::LocalMachine, c.subKey, c.value, number, 1), ENOENT);
        EXPECT_EQ(number, 77u);
    }
}

TEST_F(RegistryTest, MissingStoreFileIsFileNotFound) {
    // With the file gone, each reader fails as it does for a missing value, with the same ENOENT
    // message.
    store_.remove();
    auto error = raised<VFileNotFoundException>(
        [&] { registry::getstr(Root::LocalMachine, kSubKey, "PRODUCT_ROOT_D", 1); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), noSuchFile("lookup subKey=" + kSubKey + " value=PRODUCT_ROOT_D"));
    EXPECT_EQ(error->context().at(0).label, "registry::getstr");

    EXPECT_THROW(registry::getBlob(Root::LocalMachine, kSubKey, "Blob", 1), VFileNotFoundException);
    uint32_t number = 5;
    EXPECT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "Debug", number, 1), ENOENT);
    EXPECT_EQ(number, 5u);
}

struct WrongTypeCase {
    const char* reader;  // "getstr", "lookup" or "getBlob"
    const char* value;
    const char* message;
    const char* label;
};

// getstr accepts plain and expandable strings, and its type errors carry the label
// registry::lookup. lookup accepts only four-byte dword data: hex(4) with four bytes passes, but
// three bytes, a qword, four binary bytes or a string fail. getBlob accepts binary data only.
const WrongTypeCase kWrongTypeCases[] = {
    {"getstr", "Debug", "RegGetValue invalid type of 'Debug", "registry::lookup"},
    {"getstr", "Blob", "RegGetValue invalid type of 'Blob", "registry::lookup"},
    {"getstr", "Multi", "RegGetValue invalid type of 'Multi", "registry::lookup"},
    {"lookup", "Text", "RegGetValue invalid type of 'Text", "registry::lookup"},
    {"lookup", "Qword", "RegGetValue invalid type of 'Qword", "registry::lookup"},
    {"lookup", "BinDword", "RegGetValue invalid type of 'BinDword", "registry::lookup"},
    {"lookup", "Short", "RegGetValue invalid type of 'Short", "registry::lookup"},
    {"getBlob", "Text", "RegQueryValueEx invalid type of 'Text", "registry::getBlob"},
    {"getBlob", "Debug", "RegQueryValueEx invalid type of 'Debug", "registry::getBlob"},
    {"getBlob", "Expand", "RegQueryValueEx invalid type of 'Expand", "registry::getBlob"},
};

TEST_F(RegistryTest, ValueOfAnotherTypeRaisesTheTypeError) {
    for (const WrongTypeCase& c : kWrongTypeCases) {
        SCOPED_TRACE(std::string(c.reader) + " " + c.value);
        const std::string reader = c.reader;
        // The default E, vexception, catches whichever error type the reader throws.
        auto error = raised([&] {
            uint32_t number = 0;
            if (reader == "getstr") {
                registry::getstr(Root::LocalMachine, kSubKey, c.value, 1);
            } else if (reader == "lookup") {
                registry::lookup(Root::LocalMachine, kSubKey, c.value, number, 1);
            } else {
                registry::getBlob(Root::LocalMachine, kSubKey, c.value, 1);
            }
        });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), c.message);
        ASSERT_EQ(error->context().size(), 1u);
        EXPECT_EQ(error->context()[0].label, c.label);
    }
}

// --- lookup and getBlob -------------------------------------------------------

TEST_F(RegistryTest, LookupReadsThirtyTwoBitNumbers) {
    uint32_t number = 0;
    // Names match regardless of case, and dword bytes are read low byte first: 01 00 00 00 gives
    // 1, and fffffffe gives 4294967294 unsigned.
    EXPECT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "DEBUG", number, 1), 0);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "Big", number, 3), 0);
    EXPECT_EQ(number, 0xFFFFFFFEu);
    EXPECT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "Dword4", number, 1), 0);
    EXPECT_EQ(number, 7u);
}

TEST_F(RegistryTest, GetBlobReturnsTheRawBytes) {
    EXPECT_EQ(registry::getBlob(Root::LocalMachine, kSubKey, "Blob", 1),
              std::string("\x00\x01\xFE\xFF", 4));
    // Key path and value name match regardless of case, and the binary bytes come back unchanged.
    EXPECT_EQ(registry::getBlob(Root::LocalMachine, "Software\\KEYS\\addon", "key", 1), "<key/>");
}

// --- the store file -------------------------------------------------------------

TEST_F(RegistryTest, EveryCallReadsTheStoreAfresh) {
    uint32_t number = 0;
    ASSERT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "Debug", number, 1), 0);
    EXPECT_EQ(number, 1u);
    // Replaces the store between two reads; the second read sees the new data, so nothing is
    // cached between calls.
    store_.writeConfig({"\"Debug\"=dword:00000000", "\"PRODUCT_ROOT_D\"=\"/srv/new\""}, kCrLf);
    ASSERT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "Debug", number, 1), 0);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "PRODUCT_ROOT_D", 1), "/srv/new");
}

TEST_F(RegistryTest, Utf16StoreIsRead) {
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n"
        u"\"PRODUCT_ROOT_D\"=\"/opt/t\u00e4rvo\"\r\n"
        u"\"Debug\"=dword:00000003\r\n";
    // Same encoding as utf16le in the parser tests; the ä in the store must come back as the UTF-8
    // pair C3 A4.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    store_.write(bytes);
    EXPECT_EQ(registry::getstr(Root::LocalMachine, kSubKey, "PRODUCT_ROOT_D", 1),
              "/opt/t\xC3\xA4rvo");
    uint32_t number = 0;
    EXPECT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "Debug", number, 1), 0);
    EXPECT_EQ(number, 3u);
}

TEST_F(RegistryTest, MalformedStoreNamesFileAndLineInEveryReader) {
    // The requested value Debug is valid, but the whole store is parsed on every call, so the bad
    // hex byte makes every read fail.
    store_.writeConfig({"\"Debug\"=dword:1", "\"Bad\"=hex:zz"}, kCrLf);
    const std::string expected =
        "Malformed registry file '" + store_.path() + "' line 5: invalid byte 'zz' in hex list";
    struct Reader {
        const char* label;
        const char* call;
        std::function<void()> read;
    };
    uint32_t number = 9;
    const Reader readers[] = {
        {"registry::getstr", "lookup",
         [] { registry::getstr(Root::LocalMachine, kSubKey, "Debug", 1); }},
        {"registry::lookup", "lookup",
         [&] { registry::lookup(Root::LocalMachine, kSubKey, "Debug", number, 1); }},
        {"registry::getBlob", "getBlob",
         [] { registry::getBlob(Root::LocalMachine, kSubKey, "Debug", 1); }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.label);
        auto error = raised<registry::RegistryFormatError>(reader.read);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), expected);
        ASSERT_EQ(error->context().size(), 1u);
        EXPECT_EQ(error->context()[0].label, reader.label);
        // The context text says "lookup" for getstr calls too; getBlob calls say "getBlob".
        EXPECT_EQ(error->context()[0].text,
                  std::string(reader.call) + " subKey=" + kSubKey + " value=Debug");
    }
    // lookup throws here rather than returning a code, and it leaves the output untouched.
    EXPECT_EQ(number, 9u);
}

TEST_F(RegistryTest, StoreThatIsADirectoryIsASystemError) {
    ::setenv("TARVO_REGISTRY", store_.dir().c_str(), 1);
    auto error = raised<vosexception>(
        [] { registry::getstr(Root::LocalMachine, kSubKey, "PRODUCT_ROOT_D", 1); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), EISDIR);
    uint32_t number = 0;
    EXPECT_EQ(registry::lookup(Root::LocalMachine, kSubKey, "Debug", number, 1), EISDIR);
}

TEST_F(RegistryTest, EndlessStoreIsRefusedNotSwallowed) {
    ::setenv("TARVO_REGISTRY", "/dev/zero", 1);
    auto error = raised<vosexception>(
        [] { registry::getstr(Root::LocalMachine, kSubKey, "PRODUCT_ROOT_D", 1); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), EFBIG);
}

// An unreadable store is access denied, not "missing": the administrator has to
// fix the permissions, not create the file. Root reads any file, so as root the
// check runs in a child that has dropped to an unprivileged user.
TEST_F(RegistryTest, UnreadableStoreIsAccessDenied) {
    // The file gets mode 0 and the directory 0755, so the directory stays searchable and the
    // failure comes from the file's own mode.
    ASSERT_EQ(::chmod(store_.path().c_str(), 0), 0);
    ASSERT_EQ(::chmod(store_.dir().c_str(), 0755), 0);
    // Returns true only when getstr throws VAccessDeniedException with the exact message and
    // lookup returns EACCES; any other outcome, including no exception, gives false.
    auto check = [&]() -> bool {
        try {
            registry::getstr(Root::LocalMachine, kSubKey, "PRODUCT_ROOT_D", 1);
        } catch (const VAccessDeniedException& error) {
            uint32_t number = 0;
            return error.message() == "Permission denied (Error code 13) at lookup subKey=" +
                                          kSubKey + " value=PRODUCT_ROOT_D" &&
                   registry::lookup(Root::LocalMachine, kSubKey, "Debug", number, 1) == EACCES;
        } catch (...) {
        }
        return false;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped first, because after setuid the process may no longer change its
        // group. _exit skips gtest teardown in the child, and the exit code carries the result to
        // the parent.
        bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(!dropped ? 2 : check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not drop privileges, 1: wrong error";
}

TEST(RegistryDefaultPath, UnsetVariableReadsTheSystemStore) {
    struct stat info {};
    // The test needs the default path to be empty: with the variable unset or empty, the readers
    // must fall back to it and report ENOENT, even though ConfigStore wrote a store containing
    // Debug.
    if (::stat("/etc/tarvo/registry.reg", &info) == 0) {
        GTEST_SKIP() << "this machine has a store at the default path";
    }
    ConfigStore store;  // restores the variable afterwards
    store.writeConfig({"\"Debug\"=dword:00000001"}, kCrLf);
    // nullptr stands for unsetting the variable, and "" for setting it empty.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value) {
            ::setenv("TARVO_REGISTRY", value, 1);
        } else {
            ::unsetenv("TARVO_REGISTRY");
        }
        auto error = raised<VFileNotFoundException>(
            [] { registry::getstr(Root::LocalMachine, kSubKey, "Debug", 1); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), ENOENT);
    }
}

}  // namespace
