#pragma once
// Running an external program and capturing its standard output.
//
// Purpose: the key manager tells the products about key changes by running
// their handler programs; it never links against them. exec is that one
// facility: program + argument vector in, standard output out.
//
// Calling sequence: exec(program, args) builds one command line (each
// argument quoted by quoteArgument, the line escaped by escapeForShell and
// wrapped in a pair of double quotes; that text is the contract and is what
// ExecFailed reports), runs it through the program's own command processor
// (no shell, no search path) and blocks until the child has closed its output
// or ended, or its time limit is up. Standard input is /dev/null, standard
// error is this process's own, and the environment is a fixed one (PATH of
// the system folders, LANG=C.UTF-8), never the caller's. Once the program has
// ended, only what is left in the pipe is read: a process it left running
// never holds the run up.
//
// Descriptors: the pipe is created close-on-exec; its write end becomes the
// child's standard output and is closed here at once, its read end belongs to
// the run and is closed when the run ends, also when an exception unwinds (a
// child still running then is killed and reaped). The child inherits no other
// descriptor.
//
// Time limit: with a non-zero limit the program runs in a process group of
// its own and is killed with that group when it is still running once the
// limit is up (see ChildProcess).
//
// Errors: a program that ends with a status other than 0 (a signal counts as
// 128 + its number, a program that cannot be executed as 127 or 126) throws
// ExecFailed with the command line, the status and the output; so does a
// program that writes more than kOutputLimit bytes, after it has been read
// to its end, and a run that the time limit ended (whatever the status).
// The debugging output says what the status alone does not, one sentence a
// line: why the program could not be started, the signal that killed it,
// what the time limit did, the discarded output. Only a failure to create
// the pipe or the process throws plain std::runtime_error "failed to execute
// event\nSystem error: ...". Nothing is logged or printed here.

#include <boost/filesystem/path.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "run/exec_failed.h"
#include "run/quoting.h"
#include "run/system_error.h"

namespace kelmar {
namespace run {

// The command line exec runs. args[0] is the conventional program slot and
// never reaches the line; `program` takes its place.
std::string commandLine(const boost::filesystem::path& program,
                        const std::vector<std::string>& args);

// Runs `program` with args[1..] and returns its standard output. A zero
// `timeLimit` means none.
std::string exec(const boost::filesystem::path& program, const std::vector<std::string>& args,
                 std::chrono::milliseconds timeLimit = std::chrono::milliseconds::zero());

}  // namespace run
}  // namespace kelmar
