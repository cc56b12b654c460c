// Little address space is an error like any other: under `ulimit -v` every
// command either does its work or ends with exit code 1 and says it ran out
// of memory; none is killed by a signal. The limit is set in the child
// between fork and exec, as a shell's ulimit does.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/program_run.h"

namespace e2e {
namespace {

constexpr rlim_t kMiB = rlim_t{1} << 20;
const char kOutOfMemory[] = "corvent: out of memory\n";

// Runs the program with `arguments` under an address-space limit of `limit`
// bytes, standard error captured.
Outcome runLimited(const Installation& site, const std::vector<std::string>& arguments,
                   rlim_t limit) {
    RunOptions options;
    options.plainEnvironment = true;
    options.captureErrors = true;
    options.addressSpace = limit;
    return runProgram(site, arguments, options);
}

// An installation with a main key and an add-on key installed, and the
// files the commands name.
struct Site {
    Site() {
        writeFile(site.base() + "/main.key", issuedKey("TRV.00000001.0001", "tarvo-win"));
        writeFile(site.base() + "/addon.key", additionalKey("ADD.00000007.0003", "tarvo-addon"));
        writeFile(site.base() + "/next.key", issuedKey("TRV.00000002.0001", "tarvo-win"));
        writeFile(site.base() + "/addon2.key", additionalKey("ADD.00000008.0001", "tarvo-ext"));
        for (const char* command : {"--install", "--install-additional"}) {
            const std::string file = command == std::string("--install") ? "main" : "addon";
            ok = ok && site.run({command, "--source-file=" + site.base() + "/" + file + ".key"})
                               .exitCode == 0;
        }
    }
    std::string file(const std::string& name) const { return site.base() + "/" + name + ".key"; }

    Installation site;
    bool ok = true;
};

struct Command {
    std::vector<std::string> arguments;  // "@name": the file name.key of the site
    bool changes = false;                // changes the repository when it works
};

std::vector<std::string> argumentsFor(const Site& s, const Command& command) {
    std::vector<std::string> arguments;
    for (const std::string& argument : command.arguments) {
        const std::size_t at = argument.find('@');
        arguments.push_back(at == std::string::npos
                                ? argument
                                : argument.substr(0, at) + s.file(argument.substr(at + 1)));
    }
    return arguments;
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

const Command kCommands[] = {
    {{"--version"}},
    {{"--help"}},
    {{"--list"}},
    {{"--list", "--history", "--format=json"}},
    {{"--check"}},
    {{"--inspect", "--source-file=@next"}},
    {{"--get-key-number"}},
    {{"--fetch"}},
    {{"--fetch-file", "--source-file=@next"}},
    {{"--fetch-additional", "--key-file=@next"}},
    {{"--install", "--source-file=@next"}, true},
    {{"--install-additional", "--source-file=@addon2"}, true},
    {{"--remove-additional", "--key-file=ADD.00000007.0003"}, true},
};

// The 64 MiB and the steps above it, where the heap starts but may
// not hold all a command wants; at the last every command works.
const rlim_t kLimitsMiB[] = {64, 72, 80, 88, 96, 128};

TEST(LowMemory, EveryCommandWorksOrEndsWithOutOfMemory) {
#ifdef CORVENT_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory needs terabytes of address space";
#endif
    const Site shared;
    ASSERT_TRUE(shared.ok) << "the installation's keys";
    for (const Command& command : kCommands) {
        for (const rlim_t limitMiB : kLimitsMiB) {
            // A command that changes the repository gets an installation of
            // its own for each run: what worked under one limit must not
            // change what the next run finds.
            std::unique_ptr<Site> own;
            if (command.changes) {
                own = std::make_unique<Site>();
                ASSERT_TRUE(own->ok) << "the installation's keys";
            }
            const Site& s = own ? *own : shared;
            const std::vector<std::string> arguments = argumentsFor(s, command);
            SCOPED_TRACE(joined(arguments) + " under " + std::to_string(limitMiB) + " MiB");
            const Outcome run = runLimited(s.site, arguments, limitMiB * kMiB);
            EXPECT_FALSE(run.signalled) << "killed by signal " << run.exitCode - 128 << "\n"
                                        << run.err;
            if (run.exitCode == 1) {
                EXPECT_NE(run.err.find(kOutOfMemory), std::string::npos)
                    << "exit code 1 without the message; standard output:\n"
                    << run.out << "standard error:\n"
                    << run.err;
            } else {
                EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
                EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
            }
            if (limitMiB == kLimitsMiB[std::size(kLimitsMiB) - 1]) {
                EXPECT_EQ(run.exitCode, 0) << "the largest limit is enough for every command\n"
                                           << run.out << run.err;
            }
        }
    }
}

// The program takes address space as its heap grows, not ahead of it: the
// peak of a whole install, read by a handler while its parent still runs,
// stays far below a reservation of the old kind (256 MiB).
TEST(LowMemory, AnInstallMapsNoMoreThanItUses) {
#ifdef CORVENT_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve their shadow memory";
#endif
    Installation site;
    writeFile(site.repository() + "/restart/status",
              "#!/bin/sh\ncat /proc/$PPID/status > \"$(dirname \"$0\")/../../../../status\"\n",
              0755);
    const std::string keyFile = site.base() + "/key.xml";
    writeFile(keyFile, issuedKey("TRV.1.0001", "tarvo-win"));

    ASSERT_EQ(site.run({"--install", "--source-file=" + keyFile}).exitCode, 0);

    const std::string status = readFile(site.base() + "/status");
    const std::size_t at = status.find("VmPeak:");
    ASSERT_NE(at, std::string::npos) << status;
    long peakKiB = 0;
    ASSERT_EQ(std::sscanf(status.c_str() + at, "VmPeak: %ld kB", &peakKiB), 1) << status;
    EXPECT_LT(peakKiB, 160 * 1024) << status;
}

}  // namespace
}  // namespace e2e
