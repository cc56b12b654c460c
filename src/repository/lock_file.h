#pragma once
// The repository lock.
//
// Every process that reads the repository holds the lock shared, every
// process that changes it holds it exclusive, from before it reads
// "registry.xml" until after it has written it back. The lock file is
// "<repository>/lock/repository"; its content means nothing (it is truncated
// on every open) and it is never deleted. It is mode 0600, and a root run
// closes it again when it finds it open to others (runtime/root_only_file.h):
// a user who could open it could take the read lock and keep every change
// waiting.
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
//
// A waiting lock does not wait silently: after two seconds it prints one
// line on standard error naming the lock file and, when the system shows it,
// the process that holds the lock (lock_holder.h), and waits on. The store
// value "LockTimeout" (seconds, 0 or absent for no limit) ends the wait with
// Locked, as if the lock had been asked for without waiting.
//
// The wait is the kernel's blocking F_OFD_SETLKW throughout, so the request
// is granted the moment the holder lets go and is never starved by a stream
// of readers the way a retry loop could be. To act at those two moments a
// per-thread timer interrupts the call (EINTR); the call is then made again.
// The timer fires only at those moments, plus a short repeat after each in
// case it fired just before the call began. Its signal's handler does
// nothing, the signal is left at its previous action and mask once the wait
// ends, and the termination signals keep their own handling: SIGTERM while
// waiting ends the command as it always did.

#include <chrono>
#include <functional>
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

    // What a wait for a busy lock does besides waiting.
    struct WaitReporting {
        // How long the wait goes on before `notice` is called, once.
        std::chrono::milliseconds noticeAfter = std::chrono::seconds(2);
        // Called with the line to show (lock_holder::waitNotice, the program
        // name first); none: nothing is shown.
        std::function<void(const std::string& line)> notice;
        // The longest wait, after which Locked is thrown; 0 or none: until
        // granted. Asked once, and only when the lock is busy, so a free lock
        // never reads the configuration store.
        std::function<std::chrono::milliseconds()> timeout;
    };
    // The line on standard error after two seconds, the limit from the
    // store's "LockTimeout" (whose errors the constructor passes on).
    static WaitReporting standardReporting();

    // Opens (creating, truncating) and locks `path`; shared unless
    // `exclusive`; waits for the lock when `wait`, reporting the wait as
    // standardReporting() says. Throws FilesystemError "Cannot create" or
    // "Lock() failed", Locked (also when the wait's limit is reached) or
    // Deadlock; the descriptor is closed again when it throws. Anything at
    // `path` but a regular file with one link is refused untouched with
    // "Cannot create": a symbolic link (ELOOP), a directory (EISDIR), a FIFO
    // or device (EINVAL), a file with another name as well (EMLINK). A
    // failure to close root's file to others is "Cannot create" too.
    LockFile(const std::string& path, bool wait, bool exclusive);
    // The same with the wait reported as `reporting` says.
    LockFile(const std::string& path, bool wait, bool exclusive, const WaitReporting& reporting);
    ~LockFile();

    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Closes the descriptor, which releases the lock. Idempotent.
    void unlock();

    bool held() const { return descriptor_ != -1; }
    const std::string& path() const { return path_; }

  private:
    void lock(bool wait, bool exclusive, const WaitReporting& reporting);

    std::string path_;
    int descriptor_ = -1;
};

}  // namespace key
}  // namespace kelmar
