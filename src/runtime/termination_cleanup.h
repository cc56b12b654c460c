#pragma once
// Leaving nothing behind when the process is told to end.
//
// SIGTERM, SIGINT and SIGHUP end a process at once by default, without any
// destructor running, so a folder the program was filling in the temporary
// directory stayed there for good. The program therefore keeps a small
// registry of paths to remove should one of these signals arrive
// (RemoveOnTermination; TemporaryFolder registers its folder for as long as
// it owns it), and the frame installs a handler (TerminationHandlers).
//
// The handler does the removal itself instead of setting a flag for work
// loops to poll: when the signal comes the program may be blocked in a read
// of a slow archive, waiting for a lock, or deep inside the archive library,
// none of which polls anything. Doing it in the handler is sound because:
//   - the handler runs on the frame's thread (a signal that lands on another
//     thread is sent on to it), with all three signals blocked;
//   - it reads the registry under a spin flag that writers hold only for a
//     copy and only with these signals blocked on their own thread, so the
//     handler never waits for the code it interrupted;
//   - it removes each path with removeTreeWithoutAllocation below: open,
//     openat, getdents64, unlinkat over fixed buffers on its stack; no heap,
//     no lock, no stdio;
//   - it never returns to the interrupted code: it restores the signal's
//     default action, raises the signal again and unblocks it, so the process
//     ends exactly as it would have without the handler (status 128+N in a
//     shell, WIFSIGNALED and WTERMSIG for a parent).
//
// Work that must not stop half-way (the repository while its lock is held
// exclusive) runs inside a DeferTerminationSignals: the signals stay pending
// until the outermost deferral ends, and the process then cleans up and ends
// as above, with the change complete.
//
// A signal that is ignored when the handlers are installed (nohup) stays
// ignored. A forked child inherits the registry but never removes what its
// parent registered: each entry carries the ID of the process that made it.
// Child processes started through run/ get the default actions and an empty
// signal mask, so a deferral does not leak into them.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace RunTime {

// Paths the registry holds at once; a registration beyond that is not made
// (the path is then only removed the ordinary way).
inline constexpr std::size_t kTerminationRemovalSlots = 16;

// Installs the handler for SIGTERM, SIGINT and SIGHUP for the object's
// lifetime and records the calling thread as the one that handles them; the
// previous actions come back afterwards. One per process, made by the frame
// before the command runs.
class TerminationHandlers {
  public:
    TerminationHandlers();
    ~TerminationHandlers();
    TerminationHandlers(const TerminationHandlers&) = delete;
    TerminationHandlers& operator=(const TerminationHandlers&) = delete;

  private:
    static constexpr int kCount = 3;
    struct sigaction previous_[kCount] = {};
    bool installed_[kCount] = {};
    pid_t previousThread_ = 0;
};

// Registers `path` (a file or a folder) for removal should the process be
// told to end, for as long as the object holds it. A relative path is made
// absolute now, since the working directory may change meanwhile (extraction
// works inside the folder). Registering never fails the caller: an empty
// path, one longer than PATH_MAX, or a full registry leaves the object
// unregistered (see registered()).
class RemoveOnTermination {
  public:
    RemoveOnTermination() = default;
    explicit RemoveOnTermination(const std::string& path);
    RemoveOnTermination(RemoveOnTermination&& other) noexcept;
    RemoveOnTermination& operator=(RemoveOnTermination&& other) noexcept;
    RemoveOnTermination(const RemoveOnTermination&) = delete;
    RemoveOnTermination& operator=(const RemoveOnTermination&) = delete;
    ~RemoveOnTermination();

    bool registered() const { return slot_ >= 0; }
    // Takes the path out of the registry, e.g. once it has been removed.
    void release() noexcept;

  private:
    int slot_ = -1;
};

// Holds SIGTERM, SIGINT and SIGHUP blocked on the calling thread for the
// object's lifetime; one that arrives meanwhile is acted on as the outermost
// deferral ends (also when that happens while an exception unwinds).
// Deferrals nest. They hold for the thread that installed the handlers (the
// one running the command), to which every such signal is sent; on another
// thread they only keep the signal off that thread.
// Put one around a stretch that must complete once begun, after any wait for
// a lock: a deferral around a wait makes the process deaf to these signals
// for as long as it waits.
class DeferTerminationSignals {
  public:
    DeferTerminationSignals() noexcept;
    ~DeferTerminationSignals();
    DeferTerminationSignals(const DeferTerminationSignals&) = delete;
    DeferTerminationSignals& operator=(const DeferTerminationSignals&) = delete;

  private:
    sigset_t previous_;
};

// The paths this process has registered, in no particular order (for tests
// and diagnostics; allocates).
std::vector<std::string> registeredForRemoval();

// Deepest folder level removeTreeWithoutAllocation reaches below `path`.
inline constexpr int kTerminationRemovalDepth = 32;

// Removes `path` and, when it is a folder, everything below it, using only
// system calls and fixed buffers on the stack (about 35 KiB), so it may run
// inside a signal handler. Symbolic links are removed, never followed;
// folders are given owner read, write and search permission before they are
// emptied. Folders more than kTerminationRemovalDepth levels down are left,
// with the folders above them. Carries on past a failure and returns the
// errno of the first one, or 0.
int removeTreeWithoutAllocation(const char* path) noexcept;

}  // namespace RunTime
