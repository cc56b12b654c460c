#pragma once
// Folders in the temporary-files directory ($TMPDIR, else /tmp) that live for
// one operation. TemporaryFolder owns such a folder and removes it with all
// it holds when it goes out of scope, so an error that unwinds past it
// leaves nothing behind. While owned, the folder is also registered for
// removal should the process be told to end (runtime/termination_cleanup.h).
//
// The program runs as root and the temporary directory is shared with other
// users, so the folder's name is used exactly once, to open it: from then on
// everything (extraction, listing, reading, emptying) goes through the
// descriptor of the folder that was made, and its name is removed only while
// it still names that folder. A folder renamed or replaced by a symbolic link
// after it was made therefore never sends a write or a removal elsewhere.

#include <sys/types.h>

#include <string>

#include "runtime/file_descriptor.h"
#include "runtime/termination_cleanup.h"

namespace RunTime {

// $TMPDIR when set and not empty, else "/tmp"; without a trailing "/".
std::string temporaryDirectory();

// Removes `path` and everything below it; symbolic links are removed, never
// followed. With `force`, folders whose permissions forbid removing their
// entries are opened up first. Raises a system error (label "removeDir").
void removeDir(const std::string& path, bool force);

class TemporaryFolder {
  public:
    TemporaryFolder() = default;
    // Takes ownership of the existing folder `path`, opened without
    // following a link. Raises the system error "GetFileAttributes(<path>)"
    // (label "removeDir") when it cannot be opened as a folder.
    explicit TemporaryFolder(std::string path);
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    // Removes the folder; a failure cannot be raised from here and is
    // logged at Error level with its reason instead.
    ~TemporaryFolder();

    // Makes the folder `name` (mode 0700: its content is nobody else's) in
    // the folder `directory` and takes ownership of it. Refuses a
    // `directory` in which another user could rename or replace the new
    // folder (see checkSharedDirectory). Raises the system error
    // "CreateDirectory(<directory>/<name>)" (label "makeDir") when the
    // folder cannot be made, and vexception "Temporary folder '<path>' was
    // replaced before it could be used" (label "makeDir") when what its name
    // opens is not a folder of the running user closed to others; that is
    // left alone.
    static TemporaryFolder create(const std::string& directory, const std::string& name);

    const std::string& path() const { return path_; }
    // The folder, open for reading; valid while the folder is owned.
    int descriptor() const { return folder_.get(); }

    // Removes the folder now, reporting failure (removeDir with force). After
    // a failure the folder is still owned, so the destructor tries again.
    // A folder whose name no longer leads to it (renamed or replaced) is
    // emptied through its descriptor, and whatever now bears its name is
    // left alone; that is reported as a failure too.
    void remove();

  private:
    TemporaryFolder(std::string path, FileDescriptor& parent, std::string name,
                    FileDescriptor& folder);
    void removeQuietly() noexcept;
    void emptyThroughDescriptor();
    void release() noexcept;

    std::string path_;
    FileDescriptor parent_;  // the folder that holds it (O_PATH)
    std::string name_;       // its name there
    FileDescriptor folder_;  // the folder itself
    dev_t device_ = 0;
    ino_t inode_ = 0;
    RemoveOnTermination onTermination_;  // released once the folder is gone
};

// Refuses `directory` (open in `descriptor`) as the place for temporary
// folders when another user could rename or replace an entry of root's in
// it: writable by group or others without the sticky bit, or owned by a user
// other than root and the running user. Raises vexception "Temporary
// directory '<directory>' is writable by other users and not sticky" or
// "... belongs to another user" (label "makeDir").
void checkSharedDirectory(const std::string& directory, int descriptor);

}  // namespace RunTime
