#pragma once
// A throw-away installation for running the real program: a configuration
// store naming a product root, a key repository below it with a recording
// product handler, and a temporary-files folder of its own. Everything lives
// under one temporary directory that is removed afterwards.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/key_documents.h"
#include "support/scratch_directory.h"

namespace e2e {

using test_support::additionalKey;
using test_support::armouredMail;
using test_support::elfImage;
using test_support::exists;
using test_support::listDirectory;
using test_support::readFile;
using test_support::withAppendedKey;
using test_support::writeFile;

// A sanitizer build runs the program several times slower, with shadow
// memory and a quarantine of freed blocks; the time and memory bounds of the
// tests grow by these factors there, and still tell a bounded run from one
// that reads a gigabyte.
#ifdef CORVENT_SANITIZED
constexpr double kTimeScale = 5;
constexpr long kMemoryScale = 8;
#else
constexpr double kTimeScale = 1;
constexpr long kMemoryScale = 1;
#endif

struct Outcome {
    int exitCode = -1;            // 128 + the signal when one ended the child
    std::string out;              // standard output, byte for byte
    long peakMemoryKiB = 0;       // the child's maximum resident set size
    double seconds = 0;           // wall time from start to exit
    std::string err;              // standard error, when captured (runCapturingErrors)
    bool signalled = false;       // ended by a signal
    bool timedOut = false;        // killed at its deadline
    double processorSeconds = 0;  // user and system time of the child
    // What could not be set up for the child before exec (a limit, a user,
    // a namespace) and why; exitCode is 126 then. Empty when exec was reached.
    std::string setupFailure;
};

class Installation {
  public:
    Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Runs the built program with `arguments` (argv[1...]) in this
    // installation's environment.
    Outcome run(const std::vector<std::string>& arguments) const;
    // The same with standard error captured too, instead of inherited.
    Outcome runCapturingErrors(const std::vector<std::string>& arguments) const;
    // Runs with standard output on a pipe whose reader has already gone;
    // returns the exit code.
    int runWithClosedOutput(const std::vector<std::string>& arguments) const;
    // Runs with `outputDescriptor` as standard output, or with standard
    // output closed when it is -1; returns the exit code.
    int runWithOutput(const std::vector<std::string>& arguments, int outputDescriptor) const;
    // Starts the program with `arguments` and `outputDescriptor` as its
    // standard output (and `errorDescriptor` as its standard error, unless
    // -1: inherited), and returns at once; the caller waits for the child.
    pid_t start(const std::vector<std::string>& arguments, int outputDescriptor,
                int errorDescriptor = -1) const;

    const std::string& base() const { return base_; }
    const std::string& productRoot() const { return productRoot_; }
    const std::string& repository() const { return repository_; }
    const std::string& tmpDir() const { return tmpDir_; }
    std::string handlerLog() const { return base_ + "/handler.log"; }

    // Replaces the configuration store with `text` (registry-export format).
    void writeStore(const std::string& text) const;
    // The store naming this installation's product root (optionally Debug=1).
    std::string defaultStore(bool debug = false) const;

  private:
    test_support::ScratchDirectory scratch_{"corvent-e2e"};
    std::string base_ = scratch_.path();
    std::string productRoot_;
    std::string repository_;
    std::string tmpDir_;
};

// Texts for execve: the strings, and the null-terminated array of pointers
// into them that argv and envp want. Not copyable: the pointers would still
// point into the original.
struct CStrings {
    explicit CStrings(std::vector<std::string> texts);
    CStrings(const CStrings&) = delete;
    CStrings& operator=(const CStrings&) = delete;

    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

// The built program followed by `arguments`, as its argv.
CStrings programArguments(const std::vector<std::string>& arguments);

// The test's own environment with the installation's store and temporary
// folder in place of any it had: what Installation::run gives the program.
std::vector<std::string> inheritedEnvironment(const Installation& site);

// The environment of a program a test starts by hand (under another user,
// in a namespace of its own): the installation's store and temporary folder
// and a plain PATH, nothing inherited from the test.
CStrings plainEnvironment(const Installation& site);

// The debug log of `site` as text: the UTF-16 files with their NUL bytes
// dropped, which is enough for tests that look for ASCII.
std::string debugLog(const Installation& site);

// A property key document as the key issuer sends it: with an update date,
// so that installing it draws an update time.
std::string issuedKey(const std::string& number, const std::string& product,
                      const std::string& extraProperties = "");

}  // namespace e2e
