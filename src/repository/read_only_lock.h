#pragma once
// The repository lock as a reader that may change nothing takes it: shared,
// on a descriptor opened for reading only, so that the lock file is never
// created, emptied or changed in mode. The lock file is root's alone (mode
// 0600, see lock_file.h): any user who could open it could hold the writers
// up with a read lock, so a user who may only read the repository reads it
// without the lock.
//
// Where the lock cannot be had, the reader goes on without it and says so;
// a reader must not hang where a writer would wait, so a lock that another
// process keeps for the whole `wait` counts as not to be had either.
// Reading without the lock is safe because "registry.xml" is replaced by
// rename; Repository checks afterwards that no change ran meanwhile.

#include <chrono>
#include <string>

#include "runtime/file_descriptor.h"

namespace kelmar {
namespace key {

class ReadOnlyLock {
  public:
    enum class State {
        kHeld,        // the shared lock is held until the object goes
        kNoLockFile,  // nothing at the path: no change has ever run
        kCannotOpen,  // the file cannot be opened for reading, or is not a
                      // file the writers would lock (error() says why:
                      // EACCES, ELOOP for a symbolic link, EISDIR or EINVAL
                      // for another kind of file, EMLINK for one with other
                      // names)
        kBusy,        // a writer held the lock for the whole wait
        kCannotLock,  // the lock request itself failed (error())
    };

    // Tries to take the shared lock on `path` for at most `wait`.
    ReadOnlyLock(const std::string& path, std::chrono::milliseconds wait);

    ReadOnlyLock(const ReadOnlyLock&) = delete;
    ReadOnlyLock& operator=(const ReadOnlyLock&) = delete;

    State state() const { return state_; }
    bool held() const { return state_ == State::kHeld; }
    int error() const { return error_; }

  private:
    RunTime::FileDescriptor file_;
    State state_ = State::kNoLockFile;
    int error_ = 0;
};

}  // namespace key
}  // namespace kelmar
