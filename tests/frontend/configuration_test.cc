/*
 * Exercises getRepositoryPath, which reads PRODUCT_ROOT_D from the configuration store and appends
 * admin/repository to the tidied root. Each test writes the store as .reg text with CRLF line ends
 * through ConfigStore, then calls getRepositoryPath. Because the path is computed anew on every
 * call, rewriting the store between calls is enough to change the result. Failures surface as a
 * vexception whose message and single context label tell a missing value from one of the wrong
 * type.
 */
#include "frontend/configuration.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/system_error.h"
#include "support/config_store.h"

namespace {

using test_support::ConfigStore;
using test_support::kCrLf;

struct RootCase {
    // Written into a quoted .reg string, so a doubled backslash here is one backslash in the
    // store's value: "\\\\opt" in C++ is "\\opt" on disk, read back as "\opt".
    const char* storeText;  // the value as written in the store file (escaped)
    const char* repository;
};

// Roots written with either separator, with or without a trailing one, and
// with "." and ".." components, all lead to one tidy repository path.
TEST(GetRepositoryPath, NormalisesTheProductRoot) {
    // Backslashes become slashes, repeated and trailing separators collapse, and "." and ".."
    // resolve against earlier components. A ".." with nothing before it is kept ("/../tarvo"), and
    // an empty root yields a relative path.
    const RootCase cases[] = {
        {"/opt/tarvo", "/opt/tarvo/admin/repository"},
        {"/opt/tarvo/", "/opt/tarvo/admin/repository"},
        {"/opt/tarvo//", "/opt/tarvo/admin/repository"},
        {"\\\\opt\\\\tarvo\\\\", "/opt/tarvo/admin/repository"},
        {"\\\\opt\\\\tarvo", "/opt/tarvo/admin/repository"},
        {"/opt/./tarvo", "/opt/tarvo/admin/repository"},
        {"/opt/old/../tarvo/.", "/opt/tarvo/admin/repository"},
        {"/opt/tarvo/admin/..", "/opt/tarvo/admin/repository"},
        {"/../tarvo", "/../tarvo/admin/repository"},
        {"tarvo", "tarvo/admin/repository"},
        {"/", "/admin/repository"},
        {"", "admin/repository"},
    };
    ConfigStore store;
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.storeText);
        // One ConfigStore serves all cases; each writeConfig replaces the value before the next
        // lookup.
        store.writeConfig({std::string("\"PRODUCT_ROOT_D\"=\"") + c.storeText + "\""}, kCrLf);
        EXPECT_EQ(getRepositoryPath(), c.repository);
    }
}

TEST(GetRepositoryPath, ExpandableRootIsExpanded) {
    ConfigStore store;
    ::setenv("CORVENT_ROOT_TEST", "/srv/panel", 1);
    // "%CORVENT_ROOT_TEST%/" as UTF-16LE.
    std::string hex;
    // Each character becomes its byte followed by a zero byte: "%" is written as "25,00,". The
    // trailing "00,00" is the two-byte terminator of the expandable string.
    for (char c : std::string("%CORVENT_ROOT_TEST%/")) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(c));
        hex += byte;
    }
    store.writeConfig({"\"PRODUCT_ROOT_D\"=hex(2):" + hex + "00,00"}, kCrLf);
    // The variable reference is replaced from the environment before normalising: "/srv/panel/"
    // plus admin/repository.
    EXPECT_EQ(getRepositoryPath(), "/srv/panel/admin/repository");
    ::unsetenv("CORVENT_ROOT_TEST");
}

TEST(GetRepositoryPath, IsComputedAnewOnEveryCall) {
    ConfigStore store;
    store.writeConfig({"\"PRODUCT_ROOT_D\"=\"/a\""}, kCrLf);
    EXPECT_EQ(getRepositoryPath(), "/a/admin/repository");
    store.writeConfig({"\"PRODUCT_ROOT_D\"=\"/b\""}, kCrLf);
    EXPECT_EQ(getRepositoryPath(), "/b/admin/repository");
}

struct FailureCase {
    const char* name;
    std::string storeBody;  // empty: no store file at all
    std::string message;
    const char* label;
};

TEST(GetRepositoryPath, FailsWithoutAUsableRoot) {
    // Every absent-value case, whether the file, the key or the value is missing, reports this one
    // message under the registry::getstr label.
    const std::string missing =
        "No such file or directory (Error code 2) at lookup "
        "subKey=SOFTWARE\\Tarvo\\ZRA Config\\Config value=PRODUCT_ROOT_D";
    const FailureCase cases[] = {
        {"no store file", "", missing, "registry::getstr"},
        {"no configuration key",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config]\r\n\"PRODUCT_ROOT_D\"=\"/x\"\r\n",
         missing, "registry::getstr"},
        {"no value", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n", missing,
         "registry::getstr"},
        {"value deleted",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n"
         "\"PRODUCT_ROOT_D\"=\"/x\"\r\n\"PRODUCT_ROOT_D\"=-\r\n",
         missing, "registry::getstr"},
        {"number instead of string",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n"
         "\"PRODUCT_ROOT_D\"=dword:00000001\r\n",
         "RegGetValue invalid type of 'PRODUCT_ROOT_D", "registry::lookup"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigStore store;
        // An empty body means no store file is written at all, which is the first case.
        if (!c.storeBody.empty()) {
            store.write(test_support::configStoreText(c.storeBody, kCrLf));
        }
        try {
            getRepositoryPath();
            ADD_FAILURE() << "no error";
        } catch (const vexception& error) {
            EXPECT_EQ(error.message(), c.message);
            // Exactly one context frame is expected, so the label pins which layer raised the
            // error.
            ASSERT_EQ(error.context().size(), 1u);
            EXPECT_EQ(error.context()[0].label, c.label);
        }
    }
}

}  // namespace
