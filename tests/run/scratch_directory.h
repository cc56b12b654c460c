#pragma once
// Test helper: a fresh directory under the temporary-files directory, removed
// with everything in it when the object goes, and small writers for the
// programs the tests run.

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

class ScratchDirectory {
  public:
    ScratchDirectory() {
        const char* tmp = std::getenv("TMPDIR");
        boost::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        path_ = base / boost::filesystem::unique_path("corvent-test-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const boost::filesystem::path& path() const { return path_; }

    // Writes `text` to `name` (relative to the directory) with `mode`.
    boost::filesystem::path writeFile(const std::string& name, const std::string& text,
                                      mode_t mode = 0644) const {
        boost::filesystem::path file = path_ / name;
        boost::filesystem::create_directories(file.parent_path());
        std::ofstream(file.string(), std::ios::binary) << text;
        ::chmod(file.c_str(), mode);
        return file;
    }

    // An executable /bin/sh script holding `body`.
    boost::filesystem::path writeScript(const std::string& name, const std::string& body) const {
        return writeFile(name, "#!/bin/sh\n" + body + "\n", 0755);
    }

  private:
    boost::filesystem::path path_;
};

}  // namespace testing_support
