#pragma once
// A named mutex that makes a stretch of code exclusive across processes.
//
// The mutex is an exclusive flock on the file "corvent-" + the encoded name in
// a directory that no other user can write (see LockPlaces): whoever can
// create or lock that file can make the program wait, so a shared place such
// as /run/lock or /tmp is never used. The kernel drops the lock when its
// holder dies, so a crashed owner never blocks the others. While held, the file carries the
// holder's process ID; a clean release empties it. A new owner that finds it non-empty knows the
// previous owner died holding it and reports Abandoned.
//
// Like the mutex it stands for, the same thread may take the same name again
// while it holds it (the inner hold is counted, not locked again); other
// threads and processes wait.
//
// The lock files are mode 0600, and a root run closes one it finds open to
// others (runtime/root_only_file.h): flock needs only a read-only
// descriptor, so whoever may open the file may hold the mutex. Since a
// descriptor opened before that still locks, callers that must not hang wait
// kBoundedWaitMs at most; once such a wait has run out, later bounded waits
// of the process for the same name only try, so a command that writes many
// debug-log lines pays the bound once.
//
// Calling sequence: ExclusiveTask task; task.Initialize(name, kInfinite);
// ... work ...; the destructor (or release()) gives the mutex back.

#include <sys/types.h>

#include <cstdint>
#include <string>

// The candidate directories for lock files, and whose they must be.
//
// A root run (user 0) uses `systemDirectory` (/run/corvent), made mode 0755
// when missing; it must be a directory, not a link, owned by root and
// writable by no group or other user. There is no fallback: a directory that
// fails the test is an error, since any other place would either be open to
// other users or not shared between the program's processes.
//
// Any other user takes the first usable of: `runtimeDirectory` (the user's
// $XDG_RUNTIME_DIR) and `userRunDirectory` (/run/user/<uid>), each used only
// when it is a directory owned by the user with no access for group or
// others; then `home` + "/.cache/corvent", made mode 0700 when missing and
// used when owned by the user and writable by no one else.
struct LockPlaces {
    uid_t user = 0;
    std::string systemDirectory;
    std::string runtimeDirectory;  // empty: not set
    std::string userRunDirectory;
    std::string home;  // empty: unknown
};

// Chooses the lock directory among `places` (creating it where the rules
// above say so). Returns 0 with `directory` set, or an errno with `reason`
// saying which directory is unusable and why.
int chooseLockDirectory(const LockPlaces& places, std::string& directory, std::string& reason);

class ExclusiveTask {
  public:
    // Wait results, with the values the callers of the original interface know.
    enum WaitResult : uint32_t { Signaled = 0, Abandoned = 0x80, Timeout = 0x102 };
    static constexpr uint32_t kInfinite = 0xffffffffu;
    // The wait of a caller that must not hang (the debug log's turn): a
    // holder keeps a mutex for one open-append-close, milliseconds.
    static constexpr uint32_t kBoundedWaitMs = 2000;

    ExclusiveTask() = default;
    ExclusiveTask(const ExclusiveTask&) = delete;
    ExclusiveTask& operator=(const ExclusiveTask&) = delete;
    ~ExclusiveTask();

    // Opens (creating if needed) the mutex `name` and waits up to `timeoutMs`
    // for it (only tries when an earlier finite wait of this process for it
    // ran out). Returns Signaled or Abandoned with the mutex held, or Timeout
    // without it. Errors: the system error "create mutex <name>" when there is
    // no safe lock directory (the reason names it) or the lock file cannot be
    // opened, closed to others (root's own file in a root run) or is not a
    // regular file, "WaitForSingleObject failed for mutex
    // <name>" when the wait fails; context "ExclusiveTask::Initialize". A
    // mutex the object still holds from an earlier call is released first.
    WaitResult Initialize(const std::string& name, uint32_t timeoutMs);

    // Gives the mutex back; does nothing when none is held.
    void release() noexcept;

    bool held() const { return held_; }

    // The lock file that stands for `name` (for diagnostics and tests);
    // raises Initialize's "create mutex" error when there is no safe lock
    // directory.
    static std::string lockFilePath(const std::string& name);

    // The places of this process: its effective user, /run/corvent, and for
    // users other than root $XDG_RUNTIME_DIR, /run/user/<uid> and $HOME (else
    // the home folder of the user's account). A root run reads nothing from
    // the environment.
    static LockPlaces currentPlaces();

    // For tests: replaces currentPlaces() for the object's lifetime.
    class ScopedPlaces {
      public:
        explicit ScopedPlaces(LockPlaces places);
        ~ScopedPlaces();
        ScopedPlaces(const ScopedPlaces&) = delete;
        ScopedPlaces& operator=(const ScopedPlaces&) = delete;

      private:
        LockPlaces places_;
        const LockPlaces* previous_;
    };

  private:
    bool takeNested();
    WaitResult waitForLock(uint32_t timeoutMs);

    std::string name_;  // the mutex name, as the messages quote it
    std::string path_;  // its lock file
    int fd_ = -1;
    bool held_ = false;
    bool nested_ = false;
};
