#pragma once
// A fresh directory under $TMPDIR for one test, removed with its content.

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelmar {
namespace key {
namespace testing {

class ScratchDirectory {
  public:
    ScratchDirectory() {
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("corvent-repo-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~ScratchDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string path() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    void makeDirectory(const std::string& name) const {
        boost::filesystem::create_directories(path_ / name);
    }

  private:
    boost::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Names of the entries of a directory, sorted.
inline std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing
}  // namespace key
}  // namespace kelmar
