#pragma once
// The program's own command processor: it takes the command line that exec
// builds (outer double quotes around a line escaped for a command processor)
// and runs it without any shell. It strips the outer quotes, undoes the
// command-processor escapes, splits the line into the argument vector by the
// Windows argument-splitting rules and starts the program of element 0
// directly. No character of the line can make it do anything but run that
// one program with those arguments.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "run/child_process.h"

namespace kelmar {
namespace run {

// The most standard output a run keeps; a program that writes more is read
// to its end but its run fails (see CommandResult::outputTruncated).
constexpr size_t kOutputLimit = 1024 * 1024;

struct CommandResult {
    int status = 0;                // exit code, 128 + signal, 127/126, or -1
    std::string output;            // standard output, CR LF read as LF
    bool outputTruncated = false;  // the program wrote more than kOutputLimit
    int startError = 0;            // why the program could not be executed, or 0
    int signal = 0;                // the signal that ended the program, or 0
    TimeLimitOutcome timeLimit = TimeLimitOutcome::None;
};

// The argument vector `line` stands for, element 0 being the program.
// Every element, the program included, is read by the rules for arguments
// after the first, which are the exact inverse of quoteArgument.
std::vector<std::string> commandArguments(const std::string& line);

// Runs `line` to completion, or until `timeLimit` is up when it is not zero
// (see ChildProcess). Throws std::runtime_error ("failed to execute event"
// ...) only when the pipe or the process cannot be created.
CommandResult runCommandProcessor(const std::string& line, std::chrono::milliseconds timeLimit =
                                                               std::chrono::milliseconds::zero());

}  // namespace run
}  // namespace kelmar
