#pragma once
// A named mutex that makes a stretch of code exclusive across processes.
//
// The mutex is an exclusive flock on the file "corvent-" + the encoded name in
// /run/lock (or in $TMPDIR, else /tmp, where /run/lock is missing or not
// writable). The kernel drops the lock when its holder dies, so a crashed
// owner never blocks the others. While held, the file carries the holder's
// process ID; a clean release empties it. A new owner that finds it non-empty
// knows the previous owner died holding it and reports Abandoned.
//
// Like the mutex it stands for, the same thread may take the same name again
// while it holds it (the inner hold is counted, not locked again); other
// threads and processes wait.
//
// Calling sequence: ExclusiveTask task; task.Initialize(name, kInfinite);
// ... work ...; the destructor (or release()) gives the mutex back.

#include <cstdint>
#include <string>

class ExclusiveTask {
  public:
    // Wait results, with the values the callers of the original interface know.
    enum WaitResult : uint32_t { Signaled = 0, Abandoned = 0x80, Timeout = 0x102 };
    static constexpr uint32_t kInfinite = 0xffffffffu;

    ExclusiveTask() = default;
    ExclusiveTask(const ExclusiveTask&) = delete;
    ExclusiveTask& operator=(const ExclusiveTask&) = delete;
    ~ExclusiveTask();

    // Opens (creating if needed) the mutex `name` and waits up to `timeoutMs`
    // for it. Returns Signaled or Abandoned with the mutex held, or Timeout
    // without it. Errors: the system error "create mutex <name>" when the lock
    // file cannot be opened, "WaitForSingleObject failed for mutex <name>" when
    // the wait fails; context "ExclusiveTask::Initialize". A mutex the object
    // still holds from an earlier call is released first.
    WaitResult Initialize(const std::string& name, uint32_t timeoutMs);

    // Gives the mutex back; does nothing when none is held.
    void release() noexcept;

    bool held() const { return held_; }

    // The lock file that stands for `name` (for diagnostics and tests).
    static std::string lockFilePath(const std::string& name);

  private:
    bool takeNested();
    WaitResult waitForLock(uint32_t timeoutMs);

    std::string name_;  // the mutex name, as the messages quote it
    std::string path_;  // its lock file
    int fd_ = -1;
    bool held_ = false;
    bool nested_ = false;
};
