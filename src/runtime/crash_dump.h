#pragma once
// Crash reports: when the program meets a processor fault (or aborts, which
// is how a corrupted heap ends here), it leaves a report a person can read in a
// configurable folder, and keeps that folder from growing without bound.
//
// One object per process, created before the command runs and destroyed at
// exit. Configuration (read once, at construction, from the product's
// configuration key):
//   "CrashDumpsEnabled"   default 1; 0 turns everything off
//   "PRODUCT_ROOT_D"      empty or missing turns everything off
//   "CrashDumpsLocation"  default <root>/etc/crashdumps; created with parents
//   "CrashDumpsMaxCount"  default 10; dumps left after pruning at exit
// Any failure while configuring leaves the facility off; construction never
// fails.
//
// A report is named <executable name without extension>YYYYMMDD_HHMMSS.dmp
// (local time) and holds the signal, its code, the fault address, a backtrace
// of the faulting thread and the process memory map. It is written with
// async-signal-safe calls only, from the fault's signal handler.
//
// While on, the object also watches for SIGABRT (the end of a heap that the
// allocator found corrupted): it writes a report and lets the abort go on.

#include <signal.h>

#include <climits>
#include <cstdint>
#include <string>

// What a signal handler knows about a fault.
struct FaultContext {
    int signal = 0;
    const siginfo_t* info = nullptr;
    const void* ucontext = nullptr;
};

class CrashDumpInfo {
  public:
    // Reads the configuration, creates the folder and becomes the process's
    // active facility (see active()).
    CrashDumpInfo() noexcept;
    // Prunes the folder (when on), stops watching SIGABRT.
    ~CrashDumpInfo();
    CrashDumpInfo(const CrashDumpInfo&) = delete;
    CrashDumpInfo& operator=(const CrashDumpInfo&) = delete;

    bool enabled() const { return enabled_; }
    uint32_t maxCount() const { return maxCount_; }
    const std::string& location() const { return location_; }
    const std::string& prefix() const { return prefix_; }

    // The path for a new dump, named to the second. Raises vexception
    // "Crash dumping does not enabled" when the facility is off.
    std::string getFileName();

    // Writes a report for `fault` when on; without a fault only a name is
    // taken. Failures are logged at level Error and otherwise ignored.
    void writeDump(const FaultContext* fault) noexcept;

    // For signal handlers: writes a report for `fault` under a fresh name
    // (lastFileName()) using async-signal-safe calls only. Returns 0, or the
    // errno of the failure (to be passed to logDumpFailure once out of the
    // handler). REQUIRES: enabled().
    int writeReport(const FaultContext& fault) noexcept;
    const char* lastFileName() const { return fileName_; }

    // Logs the failure of a report at level Error, as writeDump does.
    void logDumpFailure(int err, const std::string& path) noexcept;

    // Deletes the oldest "*.dmp" files (by modification time; directories
    // are left alone) until at most maxCount() remain.
    void prune() noexcept;

    // The facility of the process (the most recently created live object),
    // or nullptr.
    static CrashDumpInfo* active();

  private:
    void configure();
    void formatFileName(int year, int month, int day, int hour, int minute, int second) noexcept;
    void nameForNow() noexcept;
    int writeReportTo(const FaultContext& fault) noexcept;

    bool enabled_ = false;
    uint32_t maxCount_ = 10;
    std::string location_;
    std::string prefix_;
    // Reserved up front, so a signal handler can name a file without
    // allocating.
    char fileName_[PATH_MAX] = {};
    long utcOffsetSeconds_ = 0;
    bool watchingAbort_ = false;
    struct sigaction previousAbort_ = {};
};
