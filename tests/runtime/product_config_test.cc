#include "runtime/product_config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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

TEST(ProductConfig, FoldersHangBelowTheNormalisedRoot) {
    const FolderCase cases[] = {
        {"/opt/tarvo", "/opt/tarvo", "/opt/tarvo/admin/logs", "/opt/tarvo/etc/crashdumps"},
        {"/opt/tarvo/", "/opt/tarvo/", "/opt/tarvo/admin/logs", "/opt/tarvo/etc/crashdumps"},
        {"\\\\opt\\\\x\\\\..\\\\tarvo\\\\", "/opt/tarvo/", "/opt/tarvo/admin/logs",
         "/opt/tarvo/etc/crashdumps"},
        {"/", "/", "/admin/logs", "/etc/crashdumps"},
    };
    ConfigStore store;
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
    for (auto* read : {&RunTime::productRoot, &RunTime::logFolder, &RunTime::crashDumpFolder}) {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const VFileNotFoundException& error) {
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
    EXPECT_EQ(RunTime::configNumber("Debug", number), 0);
    EXPECT_EQ(number, 16u);
    EXPECT_EQ(RunTime::configNumber("Other", number), ENOENT);
    EXPECT_EQ(number, 16u);
    EXPECT_EQ(RunTime::configString("CrashDumpsLocation"), "/var/dumps");
}

}  // namespace
