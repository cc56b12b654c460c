/*
 * Drives one console command. run() logs around start(), which takes the command name and
 * dispatches to the virtual go(). Both run inside guarded(), which holds a cancellation point and
 * turns processor faults into exceptions. start() rewraps any exception as a vexception with its
 * own context; run() catches that, logs it at Error and returns 1. A file-level pointer, set
 * through Registration, answers current().
 */
#include "frontend/vconsoleapp.h"

#include "frontend/error_conversion.h"
#include "frontend/mask_command_line.h"
#include "runtime/command_line.h"
#include "runtime/fault_translator.h"
#include "runtime/log_manager.h"
#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"

namespace {

// Written only by Registration's constructor and destructor.
vconsoleapp* currentApplication = nullptr;

// The stretch of a command during which processor faults become exceptions
// and the thread is a cancellation point. The point encloses the translator:
// a fault jumps back into runTranslatingFaults without running the
// destructors in between, and the point must still be unregistered.
int guarded(const std::function<int()>& body) {
    ThreadCancelation::CancelationPoint point;
    return runTranslatingFaults(body);
}

}  // namespace

int vconsoleapp::go(int, const char* const*) {
    throw vexception("Invalid command " + command, "", "vconsoleapp::go", __LINE__);
}

int vconsoleapp::usage() {
    throw vexception("Missing command parameter", "", "vconsoleapp::usage", __LINE__);
}

int vconsoleapp::start(int argc, const char* const* argv) {
    try {
        return guarded([&] {
            // An argv[1] always replaces a preset command. For example, {"prog", "list", "-a"}
            // sets command to "list" and calls go(1, {"-a"}).
            if (argc >= 2) {
                command = argv[1];
                return go(argc - 2, argv + 2);
            }
            // With no argument after the program path, a command set before start() is used.
            // Otherwise usage() runs, and its base version throws.
            if (command.empty()) {
                usage();
                return 1;
            }
            // The preset command gets every argument after argv[0]; with argc 0, argv is passed on
            // unchanged with a count of 0.
            return go(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
        });
    } catch (...) {
        rethrowAsVexception("Unable to execute console command: '" + maskCommandLine(command) + "'",
                            "vconsoleapp::start", __LINE__);
    }
}

int vconsoleapp::run(int argc, const char* const* argv) {
    LogManager& log = LogManager::instance();
    const std::string masked = maskCommandLine(joinCommandLine(argc, argv));
    int result = 1;
    try {
        // Logging sits inside the guard, so a fault while writing a log line also ends in exit
        // code 1.
        result = guarded([&] {
            log.write(Info, "Start command: '" + masked + "'");
            int code = start(argc, argv);
            log.write(Info, "End command '" + masked + "' with code: " + std::to_string(code));
            return code;
        });
    } catch (...) {
        // Rethrown only to be caught and logged as a vexception; result stays 1.
        try {
            rethrowAsVexception("Unable to execute command: '" + masked + "'", "vconsoleapp::run",
                                __LINE__);
        } catch (const vexception& error) {
            log.write(Error, error);
        }
    }
    return result;
}

void vconsoleapp::cmdNotSupported(const std::string& possibleCommands) const {
    throw vexception(
        "command " + command + " not supported. Possible commands:\n" + possibleCommands, "",
        "vconsoleapp::cmdNotSupported", __LINE__);
}

vconsoleapp* vconsoleapp::current() {
    return currentApplication;
}

// A later Registration overwrites an earlier one, and destroying either clears the pointer.
vconsoleapp::Registration::Registration(vconsoleapp& app) {
    currentApplication = &app;
}

vconsoleapp::Registration::~Registration() {
    currentApplication = nullptr;
}
