/*
 * Tests CrashDumpInfo against a ScratchProduct whose written configuration decides whether dumps
 * are on, where they go and how many are kept. Building a CrashDumpInfo is the point at which the
 * tests expect the location to be made and old dumps to be pruned, so most tests arrange files and
 * configuration first and then construct one. Naming a dump with getFileName is checked apart from
 * writing one with writeDump. writeDump is driven either with a hand-built FaultContext or, in a
 * forked child, by a real abort. A failed dump is observed through a sink pushed onto LogManager's
 * sink list, which is reset before and after.
 */
#include "runtime/crash_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "runtime/log_manager.h"
#include "runtime/vexception.h"
#include "support/config_store.h"
#include "support/files.h"

namespace {

using test_support::dwordValue;
using test_support::exists;
using test_support::isDirectory;
using test_support::listDirectory;
using test_support::makeDirectories;
using test_support::readFile;
using test_support::ScratchProduct;
using test_support::textValue;

// Creates `name` in `folder` (a file, or a directory when the name says so)
// with a modification time `age` hours in the past.
void createAged(const std::string& folder, const std::string& name, int age, bool directory) {
    // The name is also written as the file's content, so every created file is non-empty.
    std::string path = folder + "/" + name;
    if (directory) {
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    } else {
        test_support::writeFile(path, name);
    }
    timespec times[2];
    // Access and modification times (times[0] and times[1]) both go back `age` hours; for example,
    // age 3 gives now minus 10800 seconds. Flags 0 follows links, and tv_nsec 0 keeps the seconds
    // exact.
    times[0].tv_sec = times[1].tv_sec = time(nullptr) - age * 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads the SIGABRT disposition without changing it, because the new action is null. Tests compare
// the returned pointer before and after building a CrashDumpInfo.
void* currentAbortHandler() {
    struct sigaction current = {};
    sigaction(SIGABRT, nullptr, &current);
    return reinterpret_cast<void*>(current.sa_sigaction);
}

// With CrashDumpsEnabled 0, no abort handler is expected, naming throws, and writeDump(nullptr)
// has no effect. Neither the configured location nor pruning of the default folder may happen.
TEST(CrashDumpInfoTest, SwitchedOffFacilityCreatesNothingAndPrunesNothing) {
    ScratchProduct product;
    const std::string nested = product.path("a/b/dumps");
    product.writeConfig(
        {dwordValue("CrashDumpsEnabled", 0), textValue("CrashDumpsLocation", nested)});
    makeDirectories(product.path("etc/crashdumps"));
    // Twelve files is more than the default maximum of 10, so any pruning would show in the final
    // count.
    for (int i = 0; i < 12; ++i) {
        createAged(product.path("etc/crashdumps"), "old" + std::to_string(i) + ".dmp", i, false);
    }
    void* abortHandlerBefore = currentAbortHandler();
    {
        CrashDumpInfo dumps;
        EXPECT_FALSE(dumps.enabled());
        EXPECT_EQ(currentAbortHandler(), abortHandlerBefore);
        try {
            dumps.getFileName();
            ADD_FAILURE() << "no error";
        } catch (const vexception& e) {
            EXPECT_EQ(e.message(), "Crash dumping does not enabled");
        }
        dumps.writeDump(nullptr);
    }
    // "a" is the first missing component of the nested location, so its absence shows that no part
    // of that path was made.
    EXPECT_FALSE(exists(product.path("a")));
    EXPECT_EQ(listDirectory(product.path("etc/crashdumps")).size(), 12u);
}

TEST(CrashDumpInfoTest, ConfigurationDecidesWhetherAndWhere) {
    struct Case {
        const char* what;
        std::vector<std::string> values;
        bool withRoot;
        bool enabled;
        const char* location;  // below the product root
        uint32_t maxCount;
    };
    // A text value where a count is expected turns dumping off rather than falling back to 10. An
    // empty PRODUCT_ROOT_D counts the same as having none.
    const Case cases[] = {
        {"defaults", {}, true, true, "etc/crashdumps", 10},
        {"explicitly on", {dwordValue("CrashDumpsEnabled", 1)}, true, true, "etc/crashdumps", 10},
        {"no product root", {}, false, false, "", 10},
        {"empty product root", {textValue("PRODUCT_ROOT_D", "")}, false, false, "", 10},
        {"own count", {dwordValue("CrashDumpsMaxCount", 3)}, true, true, "etc/crashdumps", 3},
        {"count of the wrong type", {textValue("CrashDumpsMaxCount", "3")}, true, false, "", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchProduct product(c.values, c.withRoot);
        CrashDumpInfo dumps;
        EXPECT_EQ(dumps.enabled(), c.enabled);
        if (c.enabled) {
            EXPECT_EQ(dumps.location(), product.path(c.location));
            EXPECT_TRUE(isDirectory(product.path(c.location)));
            EXPECT_EQ(dumps.maxCount(), c.maxCount);
            // The prefix is expected to be the test executable's file name, as executableName
            // gives in the event log test.
            EXPECT_EQ(dumps.prefix(), "runtime_tests");
        }
    }
}

TEST(CrashDumpInfoTest, MissingNestedLocationIsCreatedAtStart) {
    ScratchProduct product;
    const std::string nested = product.path("deep/er/dumps");
    product.writeConfig({textValue("CrashDumpsLocation", nested)});
    CrashDumpInfo dumps;
    EXPECT_TRUE(dumps.enabled());
    EXPECT_EQ(dumps.location(), nested);
    EXPECT_TRUE(isDirectory(nested));
    // An explicit location replaces the default, and the default folder is not made as well.
    EXPECT_FALSE(exists(product.path("etc/crashdumps")));
}

TEST(CrashDumpInfoTest, FileNameIsPrefixAndLocalTimeToTheSecond) {
    ScratchProduct product;
    CrashDumpInfo dumps;
    std::string name = dumps.getFileName();
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char date[16];
    strftime(date, sizeof date, "%Y%m%d", &local);
    // The expected name is location, "/runtime_tests", date as YYYYMMDD, "_", six time digits,
    // ".dmp". The time digits are only matched as \d{6}, so seconds passing between naming and now
    // do not matter.
    std::regex layout(product.path("etc/crashdumps") + "/runtime_tests" + date + R"(_\d{6}\.dmp)");
    EXPECT_TRUE(std::regex_match(name, layout)) << name;
    EXPECT_FALSE(exists(name));  // naming alone writes nothing
}

TEST(CrashDumpInfoTest, PruningKeepsTheNewestDumpsAndLeavesOtherEntries) {
    struct Case {
        std::vector<std::string> values;
        size_t kept;
    };
    // Kept counts: default 10, 3 and 0; a maximum of 20 over twelve dumps keeps all twelve.
    const Case cases[] = {{{}, 10},
                          {{dwordValue("CrashDumpsMaxCount", 3)}, 3},
                          {{dwordValue("CrashDumpsMaxCount", 0)}, 0},
                          {{dwordValue("CrashDumpsMaxCount", 20)}, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        ScratchProduct product(c.values);
        const std::string folder = product.path("etc/crashdumps");
        makeDirectories(folder);
        // d00 is the newest, d11 the oldest; the rest are older than all.
        for (int i = 0; i < 12; ++i) {
            // Zero-padding makes the names d00 to d11, so sorting by name matches sorting by age.
            createAged(folder, "d" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".dmp", i,
                       false);
        }
        // A directory named like a dump, plus two other extensions, all older than every dump. The
        // expected listing keeps them whatever the count, so only the dNN files are pruned.
        createAged(folder, "x.dmp", 100, true);
        createAged(folder, "old.zip", 100, false);
        createAged(folder, "notes.txt", 100, false);
        { CrashDumpInfo dumps; }

        // The expected listing is the three other entries plus the newest `kept` dumps, sorted
        // before comparing with listDirectory's result.
        std::vector<std::string> expected = {"notes.txt", "old.zip", "x.dmp"};
        for (size_t i = 0; i < c.kept; ++i) {
            expected.push_back("d" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".dmp");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listDirectory(folder), expected);
    }
}

TEST(CrashDumpInfoTest, WriteDumpWritesAReadableReport) {
    ScratchProduct product;
    CrashDumpInfo dumps;
    // The fault is built by hand: SIGSEGV with SEGV_MAPERR at 0x1234. The third FaultContext
    // member is null, yet a backtrace header and memory map are still expected.
    siginfo_t info = {};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(0x1234);
    FaultContext fault{SIGSEGV, &info, nullptr};

    dumps.writeDump(&fault);

    std::string report = readFile(dumps.lastFileName());
    // SIGSEGV is 11 and SEGV_MAPERR is 1 on Linux, which is what the report lines show.
    EXPECT_NE(report.find("Signal: 11 (SIGSEGV)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Code: 1\nException code: 0xc0000005\nFault address: 0x1234\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Backtrace of the faulting thread:\n"), std::string::npos);
    EXPECT_NE(report.find("\nMemory map:\n"), std::string::npos);
    EXPECT_NE(report.find("[stack]"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(dumps.lastFileName(), &st), 0);
    // The dump file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Removing the location after construction makes writeDump fail to open its file. Exactly one
// Error-level vexception is then expected, carrying two context entries.
TEST(CrashDumpInfoTest, FailedDumpIsLoggedAsAnError) {
    ScratchProduct product;
    LogManager::instance().resetForTesting();
    // The sink drops plain text and records each exception with its level.
    struct Journal : LogSink {
        void write(int, const std::string&) override {}
        void write(int level, const vexception& e) override { errors.emplace_back(level, e); }
        std::vector<std::pair<int, vexception>> errors;
    };
    auto journal = std::make_shared<Journal>();
    LogManager::instance().sinks.push_back(journal);
    CrashDumpInfo dumps;
    test_support::removeTree(dumps.location());
    siginfo_t info = {};
    FaultContext fault{SIGSEGV, &info, nullptr};

    // Any text writeDump prints is captured and discarded so it stays out of the test output.
    testing::internal::CaptureStdout();
    dumps.writeDump(&fault);
    testing::internal::GetCapturedStdout();
    LogManager::instance().resetForTesting();

    ASSERT_EQ(journal->errors.size(), 1u);
    const auto& [level, error] = journal->errors[0];
    EXPECT_EQ(level, Error);
    EXPECT_EQ(error.message(),
              "No such file or directory (Error code 2) at Unable to generate dump file");
    ASSERT_EQ(error.context().size(), 2u);
    EXPECT_EQ(error.context()[0].label, "internalDumpMiniDump");
    EXPECT_EQ(error.context()[1].text,
              "Unable to call internalDumpMiniDump(" + std::string(dumps.lastFileName()) + ")");
}

// In a forked child, RLIMIT_CORE of 0 stops a core file. Constructing CrashDumpInfo hooks SIGABRT,
// and abort() must still kill the child by SIGABRT after one report is written.
TEST(CrashDumpInfoTest, AbortLeavesAReportAndStillEndsTheProcess) {
    ScratchProduct product;
    const std::string folder = product.path("etc/crashdumps");
    pid_t pid = fork();
    if (pid == 0) {
        rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        CrashDumpInfo dumps;
        abort();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    std::vector<std::string> names = listDirectory(folder);
    // The folder starts empty, so exactly one entry means exactly one report.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(readFile(folder + "/" + names[0]).find("Signal: 6 (SIGABRT)"), std::string::npos);
}

}  // namespace
