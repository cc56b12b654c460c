#pragma once
// A fresh directory for one test, under $TMPDIR (or /tmp), removed with all
// it holds when the object goes, even after a test took permissions away.

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

class ScratchDirectory {
  public:
    // `prefix` starts the directory's name, so a leftover says who left it.
    explicit ScratchDirectory(const std::string& prefix = "corvent-test");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    // The path of `relative` inside the directory.
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Creates `relative` and its missing parents; returns its path.
    std::string makeDirectory(const std::string& relative) const;
    // Writes `bytes` to `relative` (creating missing parents) with `mode`;
    // returns its path.
    std::string writeFile(const std::string& relative, const std::string& bytes,
                          mode_t mode = 0644) const;
    // An executable /bin/sh script holding `body`; returns its path.
    std::string writeScript(const std::string& relative, const std::string& body) const;
    std::string readFile(const std::string& relative) const;
    // The sorted names in `relative` (the directory itself when empty).
    std::vector<std::string> list(const std::string& relative = "") const;

  private:
    std::string path_;
};

// Sets an environment variable (or unsets it, given no value) while the
// object lives, and puts back what was there before.
class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(std::string name, const char* value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

}  // namespace test_support
