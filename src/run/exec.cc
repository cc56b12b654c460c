#include "run/exec.h"

#include "run/command_processor.h"

namespace kelmar {
namespace run {
namespace {

std::string truncationNote() {
    return "The program wrote more than " + std::to_string(kOutputLimit) +
           " bytes to its standard output; the rest was discarded.\n";
}

}  // namespace

std::string commandLine(const boost::filesystem::path& program,
                        const std::vector<std::string>& args) {
    std::string line = quoteArgument(program.string());
    for (size_t i = 1; i < args.size(); ++i) {
        line += ' ';
        line += quoteArgument(args[i]);
    }
    return '"' + escapeForShell(line) + '"';
}

std::string exec(const boost::filesystem::path& program, const std::vector<std::string>& args) {
    const std::string line = commandLine(program, args);
    CommandResult result = runCommandProcessor(line);
    if (result.status == 0 && !result.outputTruncated) {
        return result.output;
    }
    throw ExecFailed(line + " failed", true, result.status, result.output,
                     result.outputTruncated ? truncationNote() : std::string());
}

}  // namespace run
}  // namespace kelmar
