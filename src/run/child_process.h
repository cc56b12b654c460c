#pragma once
// One child program started directly (posix_spawn: no shell, no search path)
// with its standard output on a pipe that this object reads; standard input
// and standard error are the caller's own.
//
// Calling sequence: construct (starts the child), readOutput (to the end of
// the output), wait (the exit status). The object owns the read end of the
// pipe and the child: the destructor closes the pipe and, if wait was never
// reached (an exception is unwinding), kills the child and reaps it, so no
// descriptor or zombie outlives it.

#include <sys/types.h>

#include <string>
#include <vector>

#include "run/captured_output.h"

namespace kelmar {
namespace run {

class ChildProcess {
  public:
    // Starts argv[0] with the argument vector `argv`. A program that cannot be
    // executed (missing, not executable, a directory) starts nothing and ends
    // with 127 or 126, as a shell reports it; the reason goes to standard
    // error. Throws std::runtime_error "failed to execute event\nSystem
    // error: ..." when the pipe or the process cannot be created.
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output until the child (and whatever inherited the pipe
    // from it) closes it.
    void readOutput(CapturedOutput& output);

    // Waits for the child: its exit code, 128 + the signal that killed it,
    // the 127/126 of a program that could not be executed, or -1 when the
    // status cannot be obtained.
    int wait();

  private:
    void spawn(const std::vector<std::string>& argv, int outputFd);
    void closeOutput();

    pid_t pid_ = -1;
    int outputFd_ = -1;
    int status_ = 0;
};

}  // namespace run
}  // namespace kelmar
