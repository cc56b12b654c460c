#pragma once
// The repository lock.
//
// Every process that reads the repository holds the lock shared, every
// process that changes it holds it exclusive, from before it reads
// "registry.xml" until after it has written it back. The lock file is
// "<repository>/lock/repository"; its content means nothing (it is truncated
// on every open) and it is never deleted.
//
// Calling sequence:
//
//     LockFile lock(repository_files::lockPath(dir), true, true);  // waits
//     ... read, change, replace registry.xml ...
//     lock.unlock();  // or let the destructor release it
//
// The lock is an open-file-description record lock on one byte at offset 0:
// it belongs to this object's descriptor alone, so closing some other
// descriptor of the same file does not drop it, and it still conflicts with
// classic fcntl locks of other tools. The descriptor is close-on-exec, so
// handler programs started by this process never inherit the lock.

#include <stdexcept>
#include <string>

namespace kelmar {
namespace key {

class LockFile {
  public:
    // Refused without waiting because another process holds the lock.
    class Locked : public std::runtime_error {
      public:
        explicit Locked(const std::string& path) : std::runtime_error(path + ": locked") {}
    };
    class Deadlock : public std::runtime_error {
      public:
        explicit Deadlock(const std::string& path) : std::runtime_error(path + ": deadlock") {}
    };

    // Opens (creating, truncating) and locks `path`; shared unless
    // `exclusive`; waits for the lock when `wait`. Throws FilesystemError
    // "Cannot create" or "Lock() failed", Locked or Deadlock; the descriptor
    // is closed again when it throws. Anything at `path` but a regular file
    // with one link is refused untouched with "Cannot create": a symbolic
    // link (ELOOP), a directory (EISDIR), a FIFO or device (EINVAL), a file
    // with another name as well (EMLINK).
    LockFile(const std::string& path, bool wait, bool exclusive);
    ~LockFile();

    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Closes the descriptor, which releases the lock. Idempotent.
    void unlock();

    bool held() const { return descriptor_ != -1; }
    const std::string& path() const { return path_; }

  private:
    void lock(bool wait, bool exclusive);

    std::string path_;
    int descriptor_ = -1;
};

}  // namespace key
}  // namespace kelmar
