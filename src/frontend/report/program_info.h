#pragma once
// "--help" and "--version": what the program says about itself, on
// standard output, with exit code 0. (Without any argument the program
// still prints its usage text and ends with 1, as it always has.)

#include <string>

class Params;

namespace report {

// "Usage: ..." and one line per command, its parameters and what it does:
// the seven key commands first, then the report commands.
std::string helpText();

// "corvent <version>", the version the build was configured with.
std::string versionText();

// The commands: no parameters; print the text and return 0.
int runHelp(const Params& params);
int runVersion(const Params& params);

}  // namespace report
