#include "frontend/console_main.h"

#include <new>

#include "frontend/vconsoleapp.h"
#include "runtime/console_output.h"
#include "runtime/crash_dump.h"
#include "runtime/log_manager.h"
#include "runtime/out_of_memory.h"
#include "runtime/termination_cleanup.h"
#include "runtime/thread_cancelation.h"

void setConsoleRouting(LogManager& log, bool debug) {
    for (int level = Info; level <= Crash; ++level) {
        log.console[level] = level >= Result;
        log.eventLog[level] = level >= Error || debug;
    }
}

namespace {

int runConsole(vconsoleapp& app, int argc, const char* const* argv) {
    // First, before any file is opened: a standard stream closed at start
    // keeps its descriptor, so nothing the command opens can take it.
    RunTime::reserveClosedStandardStreams();
    // A reader that went away must not end the process by SIGPIPE: the exit
    // code of every command is the frame's to decide.
    RunTime::BrokenPipeIgnored brokenPipe;
    // There is no fault dialog to suppress here: a fault inside the command is
    // translated by the frame, any other one ends the process as usual.
    CrashDumpInfo crashDumps;
    // Told to end (SIGTERM, SIGINT, SIGHUP), the process removes the
    // command's temporary folders first and then ends by that signal.
    RunTime::TerminationHandlers terminationHandlers;
    LogManager& log = LogManager::instance();
    setConsoleRouting(log, log.isDebug());
    vconsoleapp::Registration registration(app);
    try {
        return app.run(argc, argv);
    } catch (const ThreadCancelation::Canceled&) {
        // The main thread was cancelled: the command did not finish.
        return 1;
    }
}

}  // namespace

int consoleMain(vconsoleapp& app, int argc, const char* const* argv) {
    int code = 1;
    try {
        code = runConsole(app, argc, argv);
    } catch (const std::bad_alloc&) {
        // Out of memory while the error was being reported, or before the
        // command began.
        RunTime::out_of_memory::report();
        return 1;
    }
    // The command's error report may have been lost for the same want of
    // memory; the line on standard error says why it failed either way.
    if (code != 0 && RunTime::out_of_memory::happened()) {
        RunTime::out_of_memory::report();
    }
    return code;
}
