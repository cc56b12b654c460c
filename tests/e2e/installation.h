#pragma once
// A throw-away installation for running the real program: a configuration
// store naming a product root, a key repository below it with a recording
// product handler, and a temporary-files folder of its own. Everything lives
// under one temporary directory that is removed afterwards.

#include <string>
#include <vector>

namespace e2e {

struct Outcome {
    int exitCode = -1;
    std::string out;  // standard output, byte for byte
};

class Installation {
  public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Runs the built program with `arguments` (argv[1...]) in this
    // installation's environment.
    Outcome run(const std::vector<std::string>& arguments) const;
    // Runs with standard output on a pipe whose reader has already gone;
    // returns the exit code.
    int runWithClosedOutput(const std::vector<std::string>& arguments) const;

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
    std::string base_;
    std::string productRoot_;
    std::string repository_;
    std::string tmpDir_;
};

// Small file helpers for the tests.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Names in `directory`, sorted; empty when it does not exist.
std::vector<std::string> listDirectory(const std::string& directory);
// A fixture file of the test tree (tests/<relative>).
std::string fixture(const std::string& relative);

}  // namespace e2e
