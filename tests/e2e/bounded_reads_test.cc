// Repository files of many gigabytes, made sparse so that they cost the test
// nothing: every command reads each file only up to its bound, so under an
// address-space limit far below the file's size it ends at once with exit 1
// and a message naming the file, instead of aborting with nothing printed.
// An "info" of that size is no problem at all: only its first line counts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"

namespace e2e {
namespace {

const off_t kSparseSize = off_t(8) << 30;
const rlim_t kAddressSpace = rlim_t(512) << 20;
// A bounded read of these files takes milliseconds; an unbounded one of
// 8 GiB takes far longer than this, where it does not abort.
const double kSecondsBound = 5 * kTimeScale;
const double kDeadlineSeconds = 60;

// Runs the program with `arguments` in `site`'s environment, its address
// space limited to kAddressSpace, killed at the deadline.
Outcome runLimited(const Installation& site, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.plainEnvironment = true;
    options.addressSpace = kAddressSpace;
    options.deadlineSeconds = kDeadlineSeconds;
    return runProgram(site, arguments, options);
}

// Puts `prefix` at `path`, then makes the file kSparseSize bytes long
// without writing the rest. False where the file system cannot.
bool makeSparse(const std::string& path, const std::string& prefix) {
    writeFile(path, prefix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool made = ::ftruncate(fd, kSparseSize) == 0;
    ::close(fd);
    return made;
}

// An installed main key and an installed key of a product issued for
// several instances, with its instance file.
struct Site {
    Site() {
        install(issuedKey("TRV.00000001.0001", "tarvo-win"));
        install(test_support::multipleKey("MUL.00000003", "0001", "multi-p"),
                "--install-additional");
        keyFile = site.repository() + "/keys/" + listDirectory(site.repository() + "/keys").at(0);
        // A key issued for several instances takes its instance from the
        // file when it has none of its own.
        writeFile(site.repository() + "/instances/MUL.00000003.0001", "inst-1");
    }

    void install(const std::string& document, const std::string& command = "--install") {
        const std::string source = site.base() + "/installed.key";
        writeFile(source, document);
        const Outcome outcome = site.run({command, "--source-file=" + source, "--norestart"});
        if (outcome.exitCode != 0) {
            throw std::runtime_error("install failed: " + outcome.out);
        }
    }

    Installation site;
    std::string keyFile;
};

bool addressSpaceLimitMeansAnything() {
#ifdef CORVENT_SANITIZED
    // The sanitizers reserve terabytes of shadow memory up front.
    return false;
#else
    return true;
#endif
}

const char kKeySource[] = "new.key";

std::vector<std::vector<std::string>> commandsFor(const Installation& site) {
    const std::string source = site.base() + "/" + kKeySource;
    writeFile(source, issuedKey("TRV.00000002.0001", "tarvo-win"));
    return {{"--list"},
            {"--check"},
            {"--get-key-number"},
            {"--install", "--source-file=" + source, "--norestart"}};
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

// Every command fails on each of these files with exit 1, at once, naming
// the file, and the report of --check names it as a file every command fails
// on; nothing aborts for want of memory.
TEST(BoundedReads, FilesPastTheirBoundFailEveryCommandWithExit1) {
    if (!addressSpaceLimitMeansAnything()) {
        GTEST_SKIP() << "an address-space limit means nothing under the sanitizers";
    }
    struct Case {
        const char* label;
        std::function<std::string(const Site&)> file;
        std::string prefix;
        std::string refusal;  // in the output of every command but --check
    } cases[] = {
        {"registry.xml", [](const Site& s) { return s.site.repository() + "/registry.xml"; },
         "<?xml version=\"1.0\"?>\n", "File larger than 67108864 bytes (64 MiB) is refused"},
        {"a stored key", [](const Site& s) { return s.keyFile; }, "",
         "Key data larger than 262144 bytes (256 KiB) is refused"},
        {"an instance file",
         [](const Site& s) { return s.site.repository() + "/instances/MUL.00000003.0001"; },
         "inst-1", "File larger than 262144 bytes (256 KiB) is refused"},
    };
    for (const Case& c : cases) {
        Site s;
        const std::string file = c.file(s);
        if (!makeSparse(file, c.prefix)) {
            GTEST_SKIP() << "no sparse files here: " << std::strerror(errno);
        }
        for (const std::vector<std::string>& command : commandsFor(s.site)) {
            const std::string label = std::string(c.label) + ", " + joined(command);
            const Outcome outcome = runLimited(s.site, command);
            ASSERT_FALSE(outcome.timedOut) << label;
            EXPECT_EQ(outcome.exitCode, 1) << label << "\n" << outcome.out;
            EXPECT_LT(outcome.seconds, kSecondsBound) << label;
            EXPECT_NE(outcome.out.find(file), std::string::npos) << label << "\n" << outcome.out;
            if (command[0] == "--check") {
                EXPECT_NE(outcome.out.find("every command that opens the repository fails"),
                          std::string::npos)
                    << label << "\n"
                    << outcome.out;
            } else {
                EXPECT_NE(outcome.out.find(c.refusal), std::string::npos) << label << "\n"
                                                                          << outcome.out;
            }
        }
        // The refused file is still there for the administrator to look at.
        struct stat status;
        ASSERT_EQ(::stat(file.c_str(), &status), 0) << c.label;
        EXPECT_EQ(status.st_size, kSparseSize) << c.label;
    }
}

// Only the first line of "info" counts: after a huge one that begins with
// it every command works as after a small one.
TEST(BoundedReads, AHugeInfoIsReadNoFurtherThanItsFirstLine) {
    if (!addressSpaceLimitMeansAnything()) {
        GTEST_SKIP() << "an address-space limit means nothing under the sanitizers";
    }
    Site s;
    const std::string info = s.site.repository() + "/info";
    if (!makeSparse(info, test_support::readFile(info))) {
        GTEST_SKIP() << "no sparse files here: " << std::strerror(errno);
    }
    for (const std::vector<std::string>& command : commandsFor(s.site)) {
        const Outcome outcome = runLimited(s.site, command);
        ASSERT_FALSE(outcome.timedOut) << joined(command);
        EXPECT_EQ(outcome.exitCode, 0) << joined(command) << "\n" << outcome.out;
        EXPECT_LT(outcome.seconds, kSecondsBound) << joined(command);
        if (command[0] == "--get-key-number") {
            EXPECT_EQ(outcome.out, "TRV.00000001.0001");
        }
    }
    // The install went through: the main key is the new one.
    const Outcome number = runLimited(s.site, {"--get-key-number"});
    EXPECT_EQ(number.out, "TRV.00000002.0001");
}

}  // namespace
}  // namespace e2e
