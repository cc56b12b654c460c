/*
 * Builds the command line from the program and its arguments, runs it through runCommandProcessor
 * and returns the standard output only for a clean run. Any other run becomes an ExecFailed that
 * carries the line, the status, the output and the notes from debuggingNotes. The notes cover what
 * the status alone does not show.
 */
#include "run/exec.h"

#include <cstring>

#include "run/command_processor.h"

namespace kelmar {
namespace run {
namespace {

std::string truncationNote() {
    return "The program wrote more than " + std::to_string(kOutputLimit) +
           " bytes to its standard output; the rest was discarded.\n";
}

// "2 s", or "1500 ms" for a limit that is no whole number of seconds.
std::string durationText(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    // 2000 ms gives "2 s" and 1500 ms gives "1500 ms".
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

// What went wrong beyond the status, one sentence per line; empty for a
// plain non-zero exit.
std::string debuggingNotes(const CommandResult& result, std::chrono::milliseconds timeLimit) {
    std::string notes;
    if (result.startError != 0) {
        notes += std::string("The program could not be started: ") +
                 std::strerror(result.startError) + ".\n";
    }
    switch (result.timeLimit) {
        case TimeLimitOutcome::Killed:
            notes += "The program was still running after " + durationText(timeLimit) +
                     "; it was killed with its process group.\n";
            break;
        case TimeLimitOutcome::None:
            // A signal is reported only when the time limit did not end the run, since the Killed
            // note above already explains that SIGKILL.
            if (result.signal != 0) {
                notes += "The program was killed by signal " + std::to_string(result.signal) +
                         " (" + strsignal(result.signal) + ").\n";
            }
            break;
    }
    if (result.outputTruncated) {
        notes += truncationNote();
    }
    return notes;
}

}  // namespace

std::string commandLine(const boost::filesystem::path& program,
                        const std::vector<std::string>& args) {
    std::string line = quoteArgument(program.string());
    // Starting at 1 skips args[0]; with an empty or one-element args the line holds only the
    // quoted program.
    for (size_t i = 1; i < args.size(); ++i) {
        line += ' ';
        line += quoteArgument(args[i]);
    }
    return '"' + escapeForShell(line) + '"';
}

std::string exec(const boost::filesystem::path& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds timeLimit) {
    const std::string line = commandLine(program, args);
    CommandResult result = runCommandProcessor(line, timeLimit);
    // A zero status is not enough: truncated output or a time-limit kill fails the run even when
    // the exit code is 0.
    if (result.status == 0 && !result.outputTruncated &&
        result.timeLimit == TimeLimitOutcome::None) {
        return result.output;
    }
    throw ExecFailed(line + " failed", true, result.status, result.output,
                     debuggingNotes(result, timeLimit));
}

}  // namespace run
}  // namespace kelmar
