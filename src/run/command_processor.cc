#include "run/command_processor.h"

#include "run/child_process.h"
#include "run/quoting.h"
#include "runtime/command_line.h"

namespace kelmar {
namespace run {
namespace {

// The processor's rule for a line that starts with a double quote: that
// quote and the last one of the line go.
std::string stripOuterQuotes(const std::string& line) {
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
        return line.substr(1, line.size() - 2);
    }
    return line;
}

}  // namespace

std::vector<std::string> commandArguments(const std::string& line) {
    // The splitter reads its first element by the program-name rule, which
    // takes backslashes before a quote literally. A leading space makes that
    // first element empty, so the program path is read like any argument.
    std::vector<std::string> arguments =
        splitCommandLine(" " + unescapeForShell(stripOuterQuotes(line)));
    arguments.erase(arguments.begin());
    return arguments;
}

CommandResult runCommandProcessor(const std::string& line, std::chrono::milliseconds timeLimit) {
    ChildProcess child(commandArguments(line), timeLimit);
    CapturedOutput output(kOutputLimit);
    child.readOutput(output);
    CommandResult result;
    result.status = child.wait();
    result.output = output.text();
    result.outputTruncated = output.truncated();
    result.startError = child.startError();
    result.signal = child.terminatingSignal();
    result.timeLimit = child.timeLimitOutcome();
    return result;
}

}  // namespace run
}  // namespace kelmar
