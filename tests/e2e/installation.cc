/*
 * Builds a throw-away installation and runs the built program inside it. The constructor creates
 * the product root and temporary folder in the scratch directory, lays out the key repository,
 * installs a recording handler and writes a default store. The run methods hand off to runProgram,
 * while the others start the binary with posix_spawn. In both cases the child gets
 * inheritedEnvironment, which points TARVO_REGISTRY at the store file and TMPDIR at the temporary
 * folder. CStrings keeps argv and envp strings alive for exactly as long as their pointer arrays.
 */
#include "e2e/installation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "e2e/program_run.h"
#include "support/config_store.h"
#include "support/repository_layout.h"

// The test's own environment, which inheritedEnvironment copies entry by entry.
extern char** environ;

namespace e2e {

namespace {

// The handler records every call, one line per call, arguments separated by
// "|", so tests can check exactly what the products were told.
const char kRecordingHandler[] =
    "#!/bin/sh\n"
    "log=\"$(dirname \"$0\")/../../../../handler.log\"\n"
    "line=\"$(basename \"$0\")\"\n"
    "for a in \"$@\"; do line=\"$line|$a\"; done\n"
    "echo \"$line\" >> \"$log\"\n";

}  // namespace

Installation::Installation() {
    productRoot_ = scratch_.makeDirectory("root");
    repository_ = productRoot_ + "/admin/repository";
    tmpDir_ = scratch_.makeDirectory("tmp");
    // The repository layout comes before the recorder is written into its restart folder; the logs
    // folder is where debugLog reads from.
    test_support::makeRepositoryLayout(repository_);
    test_support::makeDirectories(productRoot_ + "/admin/logs");
    writeFile(repository_ + "/restart/recorder", kRecordingHandler, 0755);
    // A fresh installation starts with Debug=0; tests wanting the debug log write
    // defaultStore(true) themselves.
    writeStore(defaultStore());
}

std::string Installation::defaultStore(bool debug) const {
    // For example, defaultStore(true) gives Debug as dword 1; CrashDumpsEnabled is 0 either way.
    return test_support::configStore({test_support::textValue("PRODUCT_ROOT_D", productRoot_),
                                      test_support::dwordValue("Debug", debug ? 1 : 0),
                                      test_support::dwordValue("CrashDumpsEnabled", 0)});
}

void Installation::writeStore(const std::string& text) const {
    writeFile(base_ + "/registry.reg", text);
}

std::vector<std::string> inheritedEnvironment(const Installation& site) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Any TARVO_REGISTRY= or TMPDIR= the test inherited is dropped, so the two appended below
        // are the only ones the child sees.
        if (text.rfind("TARVO_REGISTRY=", 0) != 0 && text.rfind("TMPDIR=", 0) != 0) {
            env.push_back(text);
        }
    }
    env.push_back("TARVO_REGISTRY=" + site.base() + "/registry.reg");
    env.push_back("TMPDIR=" + site.tmpDir());
    return env;
}

namespace {

// Starts the program with `outputDescriptor` as its standard output (closed
// when it is -1) and `errorDescriptor` as its standard error (inherited when
// it is -1).
pid_t spawnProgram(const Installation& installation, const std::vector<std::string>& arguments,
                   int outputDescriptor, int errorDescriptor = -1) {
    const CStrings argv = programArguments(arguments);
    CStrings envp(inheritedEnvironment(installation));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputDescriptor < 0) {
        // With -1, standard output is closed in the child rather than inherited.
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDOUT_FILENO);
    }
    if (errorDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorDescriptor, STDERR_FILENO);
    }
    pid_t child;
    // argv[0] is CORVENT_BINARY and no spawn attributes are set; posix_spawn reports failure
    // through its return value, not errno.
    int rc = ::posix_spawn(&child, CORVENT_BINARY, &actions, nullptr, argv.pointers.data(),
                           envp.pointers.data());
    // The file actions are destroyed before the result is checked, so they are released on failure
    // too.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed");
    }
    return child;
}

// The exit code of `child`, 128 + the signal when one ended it.
int waitForExit(pid_t child) {
    int status = 0;
    // Waiting is retried when a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, a child ended by SIGKILL (9) yields 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Outcome Installation::run(const std::vector<std::string>& arguments) const {
    return runProgram(*this, arguments);
}

Outcome Installation::runCapturingErrors(const std::vector<std::string>& arguments) const {
    RunOptions options;
    options.captureErrors = true;
    return runProgram(*this, arguments, options);
}

int Installation::runWithClosedOutput(const std::vector<std::string>& arguments) const {
    int pipeEnds[2];
    // O_CLOEXEC keeps both ends out of the child except the one duplicated onto its standard
    // output.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    ::close(pipeEnds[0]);
    pid_t child;
    try {
        child = spawnProgram(*this, arguments, pipeEnds[1]);
    } catch (...) {
        ::close(pipeEnds[1]);
        throw;
    }
    ::close(pipeEnds[1]);
    return waitForExit(child);
}

int Installation::runWithOutput(const std::vector<std::string>& arguments,
                                int outputDescriptor) const {
    return waitForExit(spawnProgram(*this, arguments, outputDescriptor));
}

pid_t Installation::start(const std::vector<std::string>& arguments, int outputDescriptor,
                          int errorDescriptor) const {
    return spawnProgram(*this, arguments, outputDescriptor, errorDescriptor);
}

std::string debugLog(const Installation& site) {
    std::string text;
    const std::string folder = site.productRoot() + "/admin/logs";
    for (const std::string& name : listDirectory(folder)) {
        // Only files whose names start with "tarvolog_debug" are read; dropping NUL bytes turns
        // each ASCII UTF-16 unit into one byte.
        if (name.rfind("tarvolog_debug", 0) == 0) {
            for (char c : readFile(folder + "/" + name)) {
                if (c != '\0') {
                    text += c;
                }
            }
        }
    }
    return text;
}

std::string issuedKey(const std::string& number, const std::string& product,
                      const std::string& extraProperties) {
    // The update date property is appended after any caller-supplied properties.
    return test_support::propertyKey(
        number, product,
        extraProperties + test_support::property("license_update_date", "20270115"));
}

CStrings::CStrings(std::vector<std::string> texts) : texts(std::move(texts)) {
    for (std::string& text : this->texts) {
        // The pointers are taken after the strings are moved into the member and the vector is
        // never resized, so they stay valid; a trailing nullptr ends the array.
        pointers.push_back(&text[0]);
    }
    pointers.push_back(nullptr);
}

CStrings programArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> texts{CORVENT_BINARY};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    return CStrings(std::move(texts));
}

CStrings plainEnvironment(const Installation& site) {
    // Unlike inheritedEnvironment, only these three entries are given.
    return CStrings({"TARVO_REGISTRY=" + site.base() + "/registry.reg", "TMPDIR=" + site.tmpDir(),
                     "PATH=/usr/bin:/bin"});
}

}  // namespace e2e
