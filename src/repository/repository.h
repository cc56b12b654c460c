#pragma once
// One key repository directory and its installed keys.
//
// This header holds only what the rest of the key library already relies on
// (the directory); opening, loading, installing and removing are added by the
// work that completes the class, on top of repository_files.h,
// registry_document.h and lock_file.h.

#include <string>
#include <utility>

namespace kelmar {
namespace key {

class Repository {
  public:
    explicit Repository(std::string directory) : directory_(std::move(directory)) {}
    virtual ~Repository() = default;

    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // The repository directory as configured.
    const std::string& directory() const { return directory_; }

  private:
    std::string directory_;
};

}  // namespace key
}  // namespace kelmar
