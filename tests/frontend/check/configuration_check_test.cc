// What the health check says of the configuration store and the product
// root it names.

#include "frontend/check/configuration_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/config_store.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

namespace kind = check::kind;
using test_support::configStore;
using test_support::dwordValue;
using test_support::textValue;

// One state of the configuration store for the parameterized test below.
struct StoreCase {
    const char* name;
    // The store's bytes; "<root>" stands for an existing product root.
    std::string store;
    std::string kind;  // empty: no problem
    std::string text;  // a piece of the problem's text
};

// gtest then shows the case by its name, not by the store's bytes, in test names and failures.
void PrintTo(const StoreCase& store, std::ostream* out) {
    *out << store.name;
}

// Backslashes are doubled in the store's text and come back single in the messages, as
// WindowsDrivePath shows. UsableWithBackslashes gives the root followed by backslash, dot,
// backslash, and still expects the repository under the plain root.
const StoreCase kStoreCases[] = {
    {"Usable", configStore({textValue("PRODUCT_ROOT_D", "<root>")}), "", ""},
    {"UsableWithBackslashes", configStore({textValue("PRODUCT_ROOT_D", "<root>\\\\.\\\\")}), "",
     ""},
    {"NotParseable", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\x\n",
     kind::kConfigStore, "cannot be parsed"},
    {"RootMissing", configStore({dwordValue("Debug", 1)}), kind::kProductRoot,
     "is missing under [HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]"},
    {"ConfigKeyMissing",
     test_support::configStoreText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"A\"=\"b\"\n"),
     kind::kProductRoot, "is missing"},
    {"RootOfAnotherType", configStore({dwordValue("PRODUCT_ROOT_D", 1)}), kind::kProductRoot,
     "is not a string value"},
    {"WindowsDrivePath",
     configStore({textValue("PRODUCT_ROOT_D", "C:\\\\Program Files\\\\Tarvo\\\\")}),
     kind::kProductRoot, "is \"C:\\Program Files\\Tarvo\\\", a Windows path"},
    {"WindowsSharePath", configStore({textValue("PRODUCT_ROOT_D", "\\\\\\\\srv\\\\tarvo")}),
     kind::kProductRoot, "a Windows path"},
    {"RelativePath", configStore({textValue("PRODUCT_ROOT_D", "opt/tarvo")}), kind::kProductRoot,
     "is \"opt/tarvo\", not an absolute path"},
    {"EmptyPath", configStore({textValue("PRODUCT_ROOT_D", "")}), kind::kProductRoot,
     "not an absolute path"},
    {"RootNotThere", configStore({textValue("PRODUCT_ROOT_D", "<root>/gone")}), kind::kProductRoot,
     "/gone, which cannot be reached (No such file or directory)"},
    {"RootIsAFile", configStore({textValue("PRODUCT_ROOT_D", "<root>/file")}), kind::kProductRoot,
     "/file, which is not a folder"},
};

// Replaces each "<root>" with `root`, searching again from the start after every replacement.
std::string replaceRoot(std::string text, const std::string& root) {
    const std::string marker = "<root>";
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;) {
        text.replace(at, marker.size(), root);
    }
    return text;
}

class StoreStates : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreStates, AreReportedWithTheStoreNamed) {
    const StoreCase& c = GetParam();
    // The scratch folder stands for the product root; its "file" is the plain file that
    // RootIsAFile points at.
    test_support::ScratchDirectory root("corvent-root");
    root.writeFile("file", "");
    // The checks below expect the file at store.path() to be the one read, and TARVO_REGISTRY to
    // be named in the problem text.
    test_support::ConfigStore store;
    store.write(replaceRoot(c.store, root.path()));
    check::Problems problems;
    const check::Configuration found = check::checkConfiguration(problems);
    EXPECT_EQ(found.store, store.path());
    if (c.kind.empty()) {
        // gtest streams the message only when the expectation fails, so front() is reached only
        // when problems holds an entry.
        EXPECT_TRUE(problems.empty()) << problems.front().text;
        EXPECT_EQ(found.repository, root.path() + "/admin/repository");
        return;
    }
    // Any broken store leaves no repository found.
    EXPECT_FALSE(found.repository);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, c.kind);
    EXPECT_EQ(problems[0].path, store.path());
    EXPECT_NE(problems[0].text.find(c.text), std::string::npos) << problems[0].text;
    // Whoever reads it learns which file was read, and why that one.
    EXPECT_NE(problems[0].text.find(store.path() + " (named by TARVO_REGISTRY)"), std::string::npos)
        << problems[0].text;
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreStates, ::testing::ValuesIn(kStoreCases),
                         [](const ::testing::TestParamInfo<StoreCase>& info) {
                             return std::string(info.param.name);
                         });

// The store is never written, so its file does not exist. The first check reports the read error
// and advises creating the file or setting TARVO_REGISTRY.
TEST(ConfigurationCheck, AStoreThatCannotBeReadIsNamedWithItsReason) {
    test_support::ConfigStore store;
    check::Problems problems;
    check::checkConfiguration(problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, kind::kConfigStore);
    EXPECT_NE(problems[0].text.find("cannot be read (No such file or directory): create it, or set "
                                    "TARVO_REGISTRY"),
              std::string::npos)
        << problems[0].text;

    // A FIFO would block the registry reader: it is refused, not opened.
    ASSERT_EQ(::mkfifo(store.path().c_str(), 0600), 0);
    // Cleared so that the second call's single problem is counted on its own.
    problems.clear();
    check::checkConfiguration(problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].text.find("cannot be read (Invalid argument)"), std::string::npos)
        << problems[0].text;
}

// Unset, the default path is read. Whether that file exists depends on the machine, so its text is
// checked only when a problem is reported.
TEST(ConfigurationCheck, WithoutTheVariableTheDefaultStoreIsNamedAsSuch) {
    test_support::ScopedEnvironmentVariable unset("TARVO_REGISTRY", nullptr);
    check::Problems problems;
    const check::Configuration found = check::checkConfiguration(problems);
    EXPECT_EQ(found.store, "/etc/tarvo/registry.reg");
    if (!problems.empty()) {
        EXPECT_NE(problems[0].text.find(
                      "/etc/tarvo/registry.reg (the default; TARVO_REGISTRY is not set)"),
                  std::string::npos)
            << problems[0].text;
    }
}

// A drive letter with a colon, in either case, with or without a slash of either kind after it,
// counts as a Windows path, and so does a share starting with two backslashes. A single leading
// backslash, a colon after several letters, an empty string and a lone letter do not.
TEST(ConfigurationCheck, WindowsPathsAreTold) {
    for (const char* value : {"C:\\Tarvo", "c:/tarvo", "D:", "\\\\server\\share"}) {
        EXPECT_TRUE(check::isWindowsPath(value)) << value;
    }
    for (const char* value : {"/opt/tarvo", "\\opt\\tarvo", "opt:tarvo", "", "C"}) {
        EXPECT_FALSE(check::isWindowsPath(value)) << value;
    }
}

}  // namespace
