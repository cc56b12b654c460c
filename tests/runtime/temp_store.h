#pragma once
// A configuration store file for one test: written into a fresh temporary
// folder and named by $TARVO_REGISTRY until the object goes away, when the
// folder is removed and the variable restored. Header-only so that every test
// program that reads configuration can use it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

class TempStore {
  public:
    TempStore() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvent-store-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        dir_ = pattern;
        path_ = dir_ + "/registry.reg";
        const char* previous = std::getenv("TARVO_REGISTRY");
        if (previous) {
            previous_ = previous;
        }
        ::setenv("TARVO_REGISTRY", path_.c_str(), 1);
    }

    ~TempStore() {
        if (previous_) {
            ::setenv("TARVO_REGISTRY", previous_->c_str(), 1);
        } else {
            ::unsetenv("TARVO_REGISTRY");
        }
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    // Replaces the store file with `bytes` as they are.
    void write(const std::string& bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // A 5.00 store holding `body` (key and value lines) after the header.
    void writeV5(const std::string& body) const {
        write("Windows Registry Editor Version 5.00\r\n\r\n" + body);
    }

    // A store with the configuration key and the given value lines.
    void writeConfig(const std::string& valueLines) const {
        writeV5("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\r\n" + valueLines);
    }

    void removeFile() const { std::remove(path_.c_str()); }

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    std::string path_;
    std::optional<std::string> previous_;
};
