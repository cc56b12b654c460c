#include "runtime/product_config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "runtime/system_error.h"
#include "runtime/temp_store.h"

namespace {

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
    TempStore store;
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.root);
        store.writeConfig(std::string("\"PRODUCT_ROOT_D\"=\"") + c.root + "\"\r\n");
        EXPECT_EQ(RunTime::productRoot(), c.normalised);
        EXPECT_EQ(RunTime::logFolder(), c.logs);
        EXPECT_EQ(RunTime::crashDumpFolder(), c.dumps);
    }
}

TEST(ProductConfig, MissingRootRaisesTheRegistryError) {
    TempStore store;
    store.writeConfig("\"Debug\"=dword:00000001\r\n");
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
    TempStore store;
    store.writeV5(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n"
        "\"Debug\"=dword:00000010\r\n\"CrashDumpsLocation\"=\"/var/dumps\"\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config]\r\n\"Other\"=dword:00000001\r\n");
    uint32_t number = 0;
    EXPECT_EQ(RunTime::configNumber("Debug", number), 0);
    EXPECT_EQ(number, 16u);
    EXPECT_EQ(RunTime::configNumber("Other", number), ENOENT);
    EXPECT_EQ(number, 16u);
    EXPECT_EQ(RunTime::configString("CrashDumpsLocation"), "/var/dumps");
}

}  // namespace
