#pragma once
// Folders in the temporary-files directory ($TMPDIR, else /tmp) that live for
// one operation. TemporaryFolder owns such a folder and removes it with all
// it holds when it goes out of scope, so an error that unwinds past it
// leaves nothing behind. While owned, the folder is also registered for
// removal should the process be told to end (runtime/termination_cleanup.h).

#include <string>

#include "runtime/termination_cleanup.h"

namespace RunTime {

// $TMPDIR when set and not empty, else "/tmp"; without a trailing "/".
std::string temporaryDirectory();

// Creates the folder `path` (mode 0700: its content is nobody else's).
// Raises the system error "CreateDirectory(<path>)" (label "makeDir").
void makeDir(const std::string& path);

// Removes `path` and everything below it; symbolic links are removed, never
// followed. With `force`, folders whose permissions forbid removing their
// entries are opened up first. Raises a system error (label "removeDir").
void removeDir(const std::string& path, bool force);

class TemporaryFolder {
  public:
    TemporaryFolder() = default;
    // Takes ownership of the existing folder `path`.
    explicit TemporaryFolder(std::string path) : path_(std::move(path)), onTermination_(path_) {}
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    // Removes the folder; a failure cannot be raised from here and is
    // logged at Error level with its reason instead.
    ~TemporaryFolder();

    const std::string& path() const { return path_; }

    // Removes the folder now, reporting failure (removeDir with force). After
    // a failure the folder is still owned, so the destructor tries again.
    void remove();

  private:
    void removeQuietly() noexcept;

    std::string path_;
    RemoveOnTermination onTermination_;  // released once the folder is gone
};

}  // namespace RunTime
