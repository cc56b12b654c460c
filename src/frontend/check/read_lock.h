#pragma once
// The repository lock, taken shared so that no command changes the
// repository while the health check reads it, without changing anything:
// the lock file is opened for reading only, never created and never
// emptied (the commands' own lock does both).
//
// The check must not hang where a command would wait: a lock that another
// process keeps for the whole wait is reported, and the check reads on
// without it, as it does when the file cannot be opened.

#include <chrono>
#include <string>

#include "repository/read_only_lock.h"

namespace check {

class ReadLock {
  public:
    enum class State {
        kHeld,        // the shared lock is held until the object goes
        kAbsent,      // there is no lock file: no command ever ran
        kUnreadable,  // the file cannot be opened for reading (error())
        kUnusable,    // not a file the commands would lock (error(): ELOOP for a
                      // symbolic link, EISDIR or EINVAL for another kind of file,
                      // EMLINK for a file with other names)
        kBusy,        // another process held the lock for the whole wait
        kFailed,      // the lock request failed otherwise (error())
    };

    // Tries to take the shared lock on `path`, for at most `wait`.
    ReadLock(const std::string& path, std::chrono::milliseconds wait);

    State state() const;
    int error() const { return lock_.error(); }

  private:
    // The report commands' read-only lock; only the check tells a file it
    // may not read from one that is no lock file at all.
    kelmar::key::ReadOnlyLock lock_;
};

}  // namespace check
