#pragma once
// One child program started directly (posix_spawn: no shell, no search path)
// with its standard output on a pipe that this object reads, standard input
// from /dev/null, standard error the caller's own, and a fixed environment
// (PATH of the system folders, LANG=C.UTF-8; nothing of the caller's).
//
// Calling sequence: construct (starts the child), readOutput (to the end of
// the output), wait (the exit status). The object owns the read end of the
// pipe and the child: the destructor closes the pipe and, if wait was never
// reached (an exception is unwinding), kills the child and reaps it, so no
// descriptor or zombie outlives it.
//
// The end of the output is the end of the child: once it has ended, what it
// wrote is read from the pipe and nothing more, so a process it started and
// left running (a service it restarted, say) never holds the run up, even
// when it keeps the output open or goes on writing into it.
//
// Time limit: without one the child runs in this process's process group and
// both calls wait as long as it takes. With one, the child leads a process
// group of its own (so whatever it starts can be killed with it), and once
// the time has passed since the start neither call waits any longer: a
// child still running is killed with its whole group (SIGKILL) and reaped.
// The group is made only for a limit because it also keeps a terminal's
// Ctrl-C from reaching the child.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "run/captured_output.h"

namespace kelmar {
namespace run {

// What a time limit did to a run.
enum class TimeLimitOutcome {
    None,    // the run ended within the limit, or had none
    Killed,  // the child was still running: it was killed with its group
};

class ChildProcess {
  public:
    // Starts argv[0] with the argument vector `argv`; a zero `timeLimit`
    // means none. A program that cannot be executed (missing, not
    // executable, a directory) starts nothing and ends with 127 or 126, as a
    // shell reports it; startError() says why. Throws std::runtime_error
    // "failed to execute event\nSystem error: ..." when the pipe or the
    // process cannot be created.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeLimit = std::chrono::milliseconds::zero());
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output until the child closes it or ends (then what is
    // left in the pipe is read), or the time limit is up.
    void readOutput(CapturedOutput& output);

    // Waits for the child, at most until the time limit: its exit code, 128 +
    // the signal that killed it, the 127/126 of a program that could not be
    // executed, or -1 when the status cannot be obtained.
    int wait();

    // The errno for which the program could not be executed, 0 when it was.
    int startError() const { return startError_; }
    // The signal that ended the child (after wait), 0 when none did.
    int terminatingSignal() const { return signal_; }
    TimeLimitOutcome timeLimitOutcome() const { return timeLimitOutcome_; }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Event { Output, Ended, TimeUp };

    void spawn(const std::vector<std::string>& argv, int outputFd);
    void closeOutput();
    void closeProcessDescriptor();
    bool hasTimeLimit() const { return timeLimit_ > std::chrono::milliseconds::zero(); }
    // Waits until the output can be read, the child has ended or the time
    // is up, and says which.
    Event awaitEvent() const;
    // Reads what the pipe holds now, without waiting for more.
    void drainOutput(CapturedOutput& output);
    // Waits until the child has ended, without reaping it; false when the
    // time is up first.
    bool awaitExit() const;
    bool hasEnded() const;
    // The time is up: kill the child's group, stop reading.
    void expire();

    pid_t pid_ = -1;
    int outputFd_ = -1;
    int processFd_ = -1;  // readable once the child has ended; -1 when none
    int status_ = 0;
    int startError_ = 0;
    int signal_ = 0;
    std::chrono::milliseconds timeLimit_;
    Clock::time_point deadline_;
    TimeLimitOutcome timeLimitOutcome_ = TimeLimitOutcome::None;
};

}  // namespace run
}  // namespace kelmar
