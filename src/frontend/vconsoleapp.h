#pragma once
// The console application frame: one process runs one command. The entry
// point builds the application object and calls run(); start() takes the
// first argument as the command name and hands the rest to go(), which a
// concrete application overrides with its command set. Every failure is
// turned into exit code 1 and an error report logged at level Error; only
// this frame turns exceptions into exit codes.
//
// Arguments are passed as the entry point received them (count and vector,
// element 0 the program path); go() receives those after the command name.

#include <string>

class vconsoleapp {
  public:
    vconsoleapp() = default;
    vconsoleapp(const vconsoleapp&) = delete;
    vconsoleapp& operator=(const vconsoleapp&) = delete;
    virtual ~vconsoleapp() = default;

    // Runs the command held in `command`; returns the exit code. The base
    // version raises "Invalid command " + command.
    virtual int go(int argc, const char* const* argv);
    // Takes the command name from argv[1] and calls go() with the arguments
    // after it; without a command name shows usage() and returns 1. Errors
    // leave as vexception with a "vconsoleapp::start" context record.
    virtual int start(int argc, const char* const* argv);
    // Shows how to call the program; the result is not used. The base version
    // raises "Missing command parameter".
    virtual int usage();

    // The guarded driver: logs the start and end of the command (its line
    // masked), runs start() and logs any error at level Error. Returns what
    // start() returned, or 1 when it raised.
    int run(int argc, const char* const* argv);

    // Raises "command " + command + " not supported. Possible commands:\n" +
    // possibleCommands.
    [[noreturn]] void cmdNotSupported(const std::string& possibleCommands) const;

    // The application whose run() the entry point is in, or null.
    static vconsoleapp* current();

    // Designates `app` as the process's application for this object's life.
    class Registration {
      public:
        explicit Registration(vconsoleapp& app);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
    };

    // The command name; empty until start() sets it.
    std::string command;
};
