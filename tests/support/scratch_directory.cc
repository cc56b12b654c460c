/*
 * Gives each test a uniquely named temporary directory and removes it, with everything in it, when
 * the object is destroyed. Its file helpers turn relative names into paths inside the directory
 * with operator/ and make missing parents first. ScopedEnvironmentVariable copies a variable's
 * previous value in its constructor, then sets or unsets it. Its destructor puts that value back,
 * or unsets the variable if there was none.
 */
#include "support/scratch_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/files.h"

namespace test_support {

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
    const char* tmp = ::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the trailing six X characters in place, so
    // the pattern is passed as a writable buffer through data().
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    removeTree(path_);
}

std::string ScratchDirectory::makeDirectory(const std::string& relative) const {
    const std::string path = *this / relative;
    makeDirectories(path);
    return path;
}

std::string ScratchDirectory::writeFile(const std::string& relative, const std::string& bytes,
                                        mode_t mode) const {
    const std::string path = *this / relative;
    const size_t slash = path.rfind('/');
    // Parents are made only when the last slash lies past the directory's own path. For path_
    // "/tmp/d" (6 characters) and relative "a/b", the last slash is at index 8, so "/tmp/d/a" is
    // made. For plain "b" the slash is at index 6 and nothing is made.
    if (slash > path_.size()) {
        makeDirectories(path.substr(0, slash));
    }
    test_support::writeFile(path, bytes, mode);
    return path;
}

std::string ScratchDirectory::writeScript(const std::string& relative,
                                          const std::string& body) const {
    return writeFile(relative, "#!/bin/sh\n" + body + "\n", 0755);
}

std::string ScratchDirectory::readFile(const std::string& relative) const {
    return test_support::readFile(*this / relative);
}

std::vector<std::string> ScratchDirectory::list(const std::string& relative) const {
    return listDirectory(relative.empty() ? path_ : *this / relative);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const char* value)
    : name_(std::move(name)) {
    // The old value is copied into oldValue_ here, before setenv or unsetenv below changes the
    // environment that getenv's pointer refers to.
    if (const char* old = ::getenv(name_.c_str())) {
        hadValue_ = true;
        oldValue_ = old;
    }
    if (value != nullptr) {
        ::setenv(name_.c_str(), value, 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (hadValue_) {
        ::setenv(name_.c_str(), oldValue_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace test_support
