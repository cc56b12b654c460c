#include "e2e/installation.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/config_store.h"
#include "support/repository_layout.h"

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

std::vector<std::string> environmentFor(const Installation& installation) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (text.rfind("TARVO_REGISTRY=", 0) != 0 && text.rfind("TMPDIR=", 0) != 0) {
            env.push_back(text);
        }
    }
    env.push_back("TARVO_REGISTRY=" + installation.base() + "/registry.reg");
    env.push_back("TMPDIR=" + installation.tmpDir());
    return env;
}

std::string drain(int descriptor) {
    std::string out;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(descriptor, buffer, sizeof buffer)) != 0) {
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        out.append(buffer, static_cast<size_t>(count));
    }
    return out;
}

}  // namespace

Installation::Installation() {
    productRoot_ = scratch_.makeDirectory("root");
    repository_ = productRoot_ + "/admin/repository";
    tmpDir_ = scratch_.makeDirectory("tmp");
    test_support::makeRepositoryLayout(repository_);
    test_support::makeDirectories(productRoot_ + "/admin/logs");
    writeFile(repository_ + "/restart/recorder", kRecordingHandler, 0755);
    writeStore(defaultStore());
}

std::string Installation::defaultStore(bool debug) const {
    return test_support::configStore({test_support::textValue("PRODUCT_ROOT_D", productRoot_),
                                      test_support::dwordValue("Debug", debug ? 1 : 0),
                                      test_support::dwordValue("CrashDumpsEnabled", 0)});
}

void Installation::writeStore(const std::string& text) const {
    writeFile(base_ + "/registry.reg", text);
}

namespace {

// Text vectors kept alive next to the pointer vectors that exec needs.
// Starts the program with `outputDescriptor` as its standard output (closed
// when it is -1) and `errorDescriptor` as its standard error (inherited when
// it is -1).
pid_t spawnProgram(const Installation& installation, const std::vector<std::string>& arguments,
                   int outputDescriptor, int errorDescriptor = -1) {
    const CStrings argv = programArguments(arguments);
    CStrings envp(environmentFor(installation));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputDescriptor < 0) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDOUT_FILENO);
    }
    if (errorDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorDescriptor, STDERR_FILENO);
    }
    pid_t child;
    int rc = ::posix_spawn(&child, CORVENT_BINARY, &actions, nullptr, argv.pointers.data(),
                           envp.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed");
    }
    return child;
}

// The exit code of `child` (128 + signal when killed); its peak resident
// memory goes to `peakKiB` when given.
int waitForExit(pid_t child, long* peakKiB = nullptr) {
    int status = 0;
    struct rusage usage {};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (peakKiB != nullptr) {
        *peakKiB = usage.ru_maxrss;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Outcome Installation::run(const std::vector<std::string>& arguments) const {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const auto started = std::chrono::steady_clock::now();
    pid_t child;
    try {
        child = spawnProgram(*this, arguments, pipeEnds[1]);
    } catch (...) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        throw;
    }
    ::close(pipeEnds[1]);
    Outcome outcome;
    outcome.out = drain(pipeEnds[0]);
    ::close(pipeEnds[0]);
    outcome.exitCode = waitForExit(child, &outcome.peakMemoryKiB);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return outcome;
}

Outcome Installation::runCapturingErrors(const std::vector<std::string>& arguments) const {
    int outputEnds[2];
    int errorEnds[2];
    if (::pipe2(outputEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe2(errorEnds, O_CLOEXEC) != 0) {
        ::close(outputEnds[0]);
        ::close(outputEnds[1]);
        throw std::runtime_error("pipe failed");
    }
    const auto started = std::chrono::steady_clock::now();
    pid_t child = -1;
    try {
        child = spawnProgram(*this, arguments, outputEnds[1], errorEnds[1]);
    } catch (...) {
        for (int fd : {outputEnds[0], outputEnds[1], errorEnds[0], errorEnds[1]}) {
            ::close(fd);
        }
        throw;
    }
    ::close(outputEnds[1]);
    ::close(errorEnds[1]);
    Outcome outcome;
    // Both pipes are read as data comes, so a child that fills one while
    // the test waits on the other is never stuck.
    struct pollfd ends[2] = {{outputEnds[0], POLLIN, 0}, {errorEnds[0], POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t count = ::read(ends[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(ends[i].fd);
                ends[i].fd = -1;
                --open;
            }
        }
    }
    for (const struct pollfd& end : ends) {
        if (end.fd >= 0) {
            ::close(end.fd);
        }
    }
    outcome.exitCode = waitForExit(child, &outcome.peakMemoryKiB);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return outcome;
}

int Installation::runWithClosedOutput(const std::vector<std::string>& arguments) const {
    int pipeEnds[2];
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
    return test_support::propertyKey(
        number, product,
        extraProperties + test_support::property("license_update_date", "20270115"));
}

CStrings::CStrings(std::vector<std::string> texts) : texts(std::move(texts)) {
    for (std::string& text : this->texts) {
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
    return CStrings({"TARVO_REGISTRY=" + site.base() + "/registry.reg", "TMPDIR=" + site.tmpDir(),
                     "PATH=/usr/bin:/bin"});
}

}  // namespace e2e
