#pragma once
// The process entry of the console program: sets up logging for a console,
// designates the application object and runs its one command. main() only
// builds the application object and calls consoleMain.

class LogManager;
class vconsoleapp;

// Console routing: standard output for Result and above (never Info or
// Warning), the system log for Error and above, and for Info, Warning and
// Result too when `debug` (the configuration value "Debug") is set.
void setConsoleRouting(LogManager& log, bool debug);

// Runs `app` for the process's arguments; returns the exit code. A command
// that failed for want of memory (runtime/out_of_memory.h) ends with 1 and
// "<program>: out of memory" on standard error.
int consoleMain(vconsoleapp& app, int argc, const char* const* argv);
