/*
 * Produces the help and version texts and runs the two commands that print them. The help text is
 * built from one table of synopses and descriptions, padded into columns. The version comes from a
 * macro that the build must define, and compilation stops if it is missing.
 */
#include "frontend/report/program_info.h"

#include <cstddef>

#include "frontend/params.h"
#include "frontend/report/report_output.h"

#ifndef CORVENT_VERSION
#error "CORVENT_VERSION must name the project version (CMake passes it)"
#endif

namespace report {

namespace {

struct CommandHelp {
    const char* synopsis;
    const char* description;
};

// The entries print in this order, each as one line of the help.
const CommandHelp kCommands[] = {
    {"--install --source-file=<source> [--nobackup] [--cleanup] [--norestart] [--noevent]",
     "install the key held in the source (--cleanup: then delete the source)"},
    {"--install-additional --source-file=<source> [--cleanup] [--norestart]",
     "the same as --install"},
    {"--fetch", "print the document of the installed tarvo-win key"},
    {"--fetch-file --source-file=<source>", "print the key document held in the source"},
    {"--fetch-additional --key-file=<source>", "print the key document held in the file"},
    {"--remove-additional --key-file=<key ID> [--norestart]",
     "remove the installed key with this ID"},
    {"--get-key-number [--key-file=<key file>]",
     "print the key number of a key file (default: the installed tarvo-win key)"},
    {"--list [--format=text|json] [--history]",
     "list the installed keys (--history: and the removed ones)"},
    {"--inspect --source-file=<source> [--format=text|json]",
     "describe the key in the source and the keys an install would replace"},
    {"--check [--format=text|json] [--expires-within=DAYS]",
     "report what is wrong with the installation (exit code 1 if anything)"},
    {"--help", "print this list"},
    {"--version", "print the program's version"},
};

// The column where descriptions start, counted after the two-space indent; shorter synopses are
// padded up to it, plus two spaces.
const std::size_t kSynopsisWidth = 54;

}  // namespace

std::string helpText() {
    std::string text = "Usage: corvent COMMAND [PARAMETER=VALUE]...\nCommands:\n";
    for (const CommandHelp& command : kCommands) {
        const std::string synopsis = command.synopsis;
        // The descriptions line up, except behind the install commands'
        // long synopses, which would push every line past any screen.
        const std::size_t padding =
            synopsis.size() < kSynopsisWidth ? kSynopsisWidth - synopsis.size() + 2 : 2;
        text += "  " + synopsis + std::string(padding, ' ') + command.description + "\n";
    }
    text +=
        "<source> is a key file, an armoured or archived key, a program file with an appended "
        "key, or REG:<registry key>.\n";
    return text;
}

std::string versionText() {
    return std::string("corvent ") + CORVENT_VERSION + "\n";
}

int runHelp(const Params& params) {
    // Neither command takes a parameter, so check is given empty lists of required and optional
    // names.
    params.check({}, {});
    printReport(helpText(), "report::runHelp");
    return 0;
}

int runVersion(const Params& params) {
    params.check({}, {});
    printReport(versionText(), "report::runVersion");
    return 0;
}

}  // namespace report
