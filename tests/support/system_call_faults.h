#pragma once
// Fails one chosen system call, and records every call, of RunTime::file_io
// while alive, through its replaceable system-call table.
//
// The calls fall into the classes a repository operation is made of; a fault
// names a class, a count N and an errno, and the Nth call of that class
// returns -1 with that errno instead of reaching the system (every other call
// runs). The record maps each descriptor to the path it was opened with, so
// reads, writes and syncs can be told apart by file. An fsync that is not
// failed is recorded and reported done without reaching the disk: tests need
// its place in the order, not its cost.
//
// REQUIRES: one object at a time, on the thread that runs the code under
// test.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/file_io.h"

namespace test_support {

enum class CallClass { Open, Read, Write, Fsync, Rename, Unlink, Mkdir, Stat };

inline constexpr CallClass kCallClasses[] = {
    CallClass::Open,   CallClass::Read,   CallClass::Write, CallClass::Fsync,
    CallClass::Rename, CallClass::Unlink, CallClass::Mkdir, CallClass::Stat,
};
inline constexpr std::size_t kCallClassCount = sizeof(kCallClasses) / sizeof(kCallClasses[0]);

// "open", "read", ...
const char* nameOf(CallClass kind);

struct RecordedCall {
    CallClass kind;
    // The path the call was about: for open, stat, mkdir, unlink and the
    // source of rename the path given; for calls on a descriptor the path it
    // was opened with ("" when it was opened before recording began).
    std::string path;
    std::string target;  // rename's destination
    int fd = -1;         // the descriptor opened, or the one acted on
    int openFlags = 0;   // of the open that made `fd`
    bool injected = false;
    bool succeeded = false;

    bool onDirectory() const;
};

struct Fault {
    CallClass kind;
    std::size_t nth;  // 1 for the first call of the class
    int error;
};

class SystemCallFaults {
  public:
    // Records only.
    SystemCallFaults();
    // Records, and fails the call `fault` names.
    explicit SystemCallFaults(const Fault& fault);
    ~SystemCallFaults();
    SystemCallFaults(const SystemCallFaults&) = delete;
    SystemCallFaults& operator=(const SystemCallFaults&) = delete;

    const std::vector<RecordedCall>& calls() const { return calls_; }
    std::size_t count(CallClass kind) const;
    // The call that was failed, once it happened.
    std::optional<RecordedCall> injected() const;

    // Hooks for a test that acts at a chosen point of the sequence or follows
    // the calls as they happen: `before` gets the class of each call before
    // it runs (or is failed), `after` each call as it is recorded. Either may
    // be empty.
    void setHooks(std::function<void(CallClass)> before,
                  std::function<void(const RecordedCall&)> after);

    // Called by the table's entries.
    bool shouldFail(CallClass kind);
    void record(RecordedCall call);
    std::string pathOf(int fd) const;

  private:
    std::optional<Fault> fault_;
    std::size_t counts_[kCallClassCount] = {};
    std::vector<RecordedCall> calls_;
    std::vector<std::pair<int, RecordedCall>> open_;  // descriptor -> its open
    std::function<void(CallClass)> before_;
    std::function<void(const RecordedCall&)> after_;
    RunTime::file_io::ScopedSystemCalls scope_;
};

}  // namespace test_support
