/*
 * Checks the runtime readers of the product configuration: the product root and the folders built
 * on it, generic number and string lookups, and the two optional timeouts. Each test writes its
 * own configuration store through ConfigStore before calling a reader, and every reader reads the
 * store afresh on each call, so rewriting the store between cases is enough.
 */
#include "runtime/product_config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/system_error.h"
#include "support/config_store.h"

namespace {

using test_support::ConfigStore;
using test_support::kCrLf;

struct FolderCase {
    const char* root;
    const char* normalised;
    const char* logs;
    const char* dumps;
};

// The root is normalised (backslash separators, repeated separators and ".." parts resolved, a
// trailing slash kept) and each folder is appended without doubling the slash, so "/" gives
// "/admin/logs".
TEST(ProductConfig, FoldersHangBelowTheNormalisedRoot) {
    const FolderCase cases[] = {
        {"/opt/tarvo", "/opt/tarvo", "/opt/tarvo/admin/logs", "/opt/tarvo/etc/crashdumps"},
        {"/opt/tarvo/", "/opt/tarvo/", "/opt/tarvo/admin/logs", "/opt/tarvo/etc/crashdumps"},
        {"\\\\opt\\\\x\\\\..\\\\tarvo\\\\", "/opt/tarvo/", "/opt/tarvo/admin/logs",
         "/opt/tarvo/etc/crashdumps"},
        {"/", "/", "/admin/logs", "/etc/crashdumps"},
    };
    ConfigStore store;
    // One store is reused; each writeConfig replaces the previous case's value.
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.root);
        store.writeConfig({std::string("\"PRODUCT_ROOT_D\"=\"") + c.root + "\""}, kCrLf);
        EXPECT_EQ(RunTime::productRoot(), c.normalised);
        EXPECT_EQ(RunTime::logFolder(), c.logs);
        EXPECT_EQ(RunTime::crashDumpFolder(), c.dumps);
    }
}

TEST(ProductConfig, MissingRootRaisesTheRegistryError) {
    ConfigStore store;
    store.writeConfig({"\"Debug\"=dword:00000001"}, kCrLf);
    // All three readers fail the same way, because each one needs the root first.
    for (auto* read : {&RunTime::productRoot, &RunTime::logFolder, &RunTime::crashDumpFolder}) {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const VFileNotFoundException& error) {
            // The message carries errno 2 and names the configuration key and the missing value;
            // the first context entry comes from the string lookup.
            EXPECT_EQ(error.message(),
                      "No such file or directory (Error code 2) at lookup "
                      "subKey=SOFTWARE\\Tarvo\\ZRA Config\\Config value=PRODUCT_ROOT_D");
            EXPECT_EQ(error.context().at(0).label, "registry::getstr");
        }
    }
}

TEST(ProductConfig, ReadsTheConfigurationKey) {
    ConfigStore store;
    store.write(test_support::configStoreText(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n"
        "\"Debug\"=dword:00000010\r\n\"CrashDumpsLocation\"=\"/var/dumps\"\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config]\r\n\"Other\"=dword:00000001\r\n",
        kCrLf));
    uint32_t number = 0;
    // dword 00000010 is hexadecimal, giving 16.
    EXPECT_EQ(RunTime::configNumber("Debug", number), 0);
    EXPECT_EQ(number, 16u);
    // "Other" sits only in the parent key, so the lookup, which searches only the Config key,
    // fails with ENOENT and leaves number at 16.
    EXPECT_EQ(RunTime::configNumber("Other", number), ENOENT);
    EXPECT_EQ(number, 16u);
    EXPECT_EQ(RunTime::configString("CrashDumpsLocation"), "/var/dumps");
}

// The optional limits in seconds: absent, 0 or no store at all mean none.
struct SecondsValue {
    const char* name;
    uint32_t (*read)();
};
// One table, so the same cases run against both timeout readers.
const SecondsValue kSecondsValues[] = {
    {"HandlerTimeout", &RunTime::handlerTimeoutSeconds},
    {"LockTimeout", &RunTime::lockTimeoutSeconds},
};

TEST(ProductConfig, TimeoutsAreZeroUnlessSet) {
    for (const SecondsValue& value : kSecondsValues) {
        struct Case {
            const char* what;
            std::vector<std::string> values;  // empty: no store file at all
            uint32_t seconds;
        };
        const Case cases[] = {
            {"no store", {}, 0},
            {"no value", {test_support::dwordValue("Debug", 1)}, 0},
            {"zero", {test_support::dwordValue(value.name, 0)}, 0},
            {"thirty", {test_support::dwordValue(value.name, 30)}, 30},
            {"largest", {test_support::dwordValue(value.name, 0xffffffffu)}, 0xffffffffu},
        };
        ConfigStore store;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(value.name) + ": " + c.what);
            if (c.values.empty()) {
                // An empty value list removes the store file, covering the "no store" case.
                store.remove();
            } else {
                store.writeConfig(c.values);
            }
            EXPECT_EQ(value.read(), c.seconds);
        }
    }
}

// Each reader asks for its own value only.
TEST(ProductConfig, TimeoutsAreReadFromTheirOwnValues) {
    ConfigStore store;
    store.writeConfig({test_support::dwordValue("HandlerTimeout", 7),
                       test_support::dwordValue("LockTimeout", 3)});
    EXPECT_EQ(RunTime::handlerTimeoutSeconds(), 7u);
    EXPECT_EQ(RunTime::lockTimeoutSeconds(), 3u);
}

// A text value where a number is expected throws, naming the value in the message.
TEST(ProductConfig, TimeoutOfAnotherTypeRaises) {
    for (const SecondsValue& value : kSecondsValues) {
        SCOPED_TRACE(value.name);
        ConfigStore store;
        store.writeConfig({test_support::textValue(value.name, "30")});
        try {
            value.read();
            ADD_FAILURE() << "no error";
        } catch (const vexception& error) {
            EXPECT_EQ(error.message(), std::string("RegGetValue invalid type of '") + value.name);
        }
    }
}

}  // namespace
