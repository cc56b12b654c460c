#include "e2e/installation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace fs = boost::filesystem;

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
    char pattern[] = "/tmp/corvent-e2e-XXXXXX";
    if (!::mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp failed");
    }
    base_ = pattern;
    productRoot_ = base_ + "/root";
    repository_ = productRoot_ + "/admin/repository";
    tmpDir_ = base_ + "/tmp";
    for (const char* sub : {"keys", "backup", "lock", "restart"}) {
        fs::create_directories(repository_ + "/" + sub);
    }
    fs::create_directories(productRoot_ + "/admin/logs");
    fs::create_directories(tmpDir_);
    writeFile(repository_ + "/info", "qv-key-repository-1.0\n");
    std::string handler = repository_ + "/restart/recorder";
    writeFile(handler, kRecordingHandler);
    ::chmod(handler.c_str(), 0755);
    writeStore(defaultStore());
}

Installation::~Installation() {
    boost::system::error_code ignored;
    fs::remove_all(base_, ignored);
}

std::string Installation::defaultStore(bool debug) const {
    std::string text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\n"
        "\"PRODUCT_ROOT_D\"=\"" +
        productRoot_ + "\"\n";
    text += std::string("\"Debug\"=dword:0000000") + (debug ? "1" : "0") + "\n";
    text += "\"CrashDumpsEnabled\"=dword:00000000\n";
    return text;
}

void Installation::writeStore(const std::string& text) const {
    writeFile(base_ + "/registry.reg", text);
}

namespace {

// Text vectors kept alive next to the pointer vectors that exec needs.
struct CStrings {
    explicit CStrings(std::vector<std::string> texts) : texts(std::move(texts)) {
        for (std::string& text : this->texts) {
            pointers.push_back(&text[0]);
        }
        pointers.push_back(nullptr);
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

// Starts the program with `outputDescriptor` as its standard output.
pid_t spawnProgram(const Installation& installation, const std::vector<std::string>& arguments,
                   int outputDescriptor) {
    std::vector<std::string> argvText{CORVENT_BINARY};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    CStrings argv(argvText);
    CStrings envp(environmentFor(installation));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputDescriptor, STDOUT_FILENO);
    pid_t child;
    int rc = ::posix_spawn(&child, CORVENT_BINARY, &actions, nullptr, argv.pointers.data(),
                           envp.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed");
    }
    return child;
}

int waitForExit(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Outcome Installation::run(const std::vector<std::string>& arguments) const {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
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
    outcome.exitCode = waitForExit(child);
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

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listDirectory(const std::string& directory) {
    std::vector<std::string> names;
    boost::system::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; ++it) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string fixture(const std::string& relative) {
    return std::string(CORVENT_TEST_DATA) + "/" + relative;
}

}  // namespace e2e
