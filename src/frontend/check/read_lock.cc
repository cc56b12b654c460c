/*
 * Wraps the report commands' read-only lock and maps its outcome onto the check's states,
 * splitting a failure to open into an unreadable file and a file the commands refuse to lock.
 */
#include "frontend/check/read_lock.h"

#include <cerrno>

namespace check {

ReadLock::ReadLock(const std::string& path, std::chrono::milliseconds wait) : lock_(path, wait) {}

ReadLock::State ReadLock::state() const {
    using Lock = kelmar::key::ReadOnlyLock;
    switch (lock_.state()) {
        case Lock::State::kHeld:
            return State::kHeld;
        case Lock::State::kNoLockFile:
            return State::kAbsent;
        case Lock::State::kCannotOpen: {
            const int error = lock_.error();
            // These error numbers mark a file the commands refuse; any other open error counts as
            // unreadable.
            const bool refused =
                error == ELOOP || error == EISDIR || error == EINVAL || error == EMLINK;
            return refused ? State::kUnusable : State::kUnreadable;
        }
        case Lock::State::kBusy:
            return State::kBusy;
        case Lock::State::kCannotLock:
            break;
    }
    // Reached only for kCannotLock, which breaks out of the switch.
    return State::kFailed;
}

}  // namespace check
