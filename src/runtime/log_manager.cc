/*
 * Routes each log message to the debug file, the event log and the console, then to every
 * registered sink. Each destination and each sink sits in its own try block, so one failure does
 * not stop the rest. instance() yields the single process-wide LogManager. Its per-level console
 * and eventLog tables come from setDefaultRouting, where "Debug" (re-read on every 16th query)
 * adds every level to the event log. The same value lets levels below Error into the debug file.
 * writeRecorded bypasses the routing tables and the Debug check, and it skips the console.
 */
#include "runtime/log_manager.h"

#include "runtime/console_output.h"
#include "runtime/event_log.h"
#include "runtime/log_file.h"
#include "runtime/product_config.h"
#include "runtime/vexception.h"

namespace {

// The routing slot of a level: unknown levels are treated as errors.
size_t routeOf(int level) {
    // Level 7 or -1 maps to the Error slot (3); level 4 keeps slot 4.
    return level >= Info && level <= Crash ? level : Error;
}

}  // namespace

// Modules loaded into the process look for the shared runtime context through
// this exported data symbol; the program is a single executable, so the
// context is simply the one LogManager.
extern "C" {
__attribute__((visibility("default"))) void* m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22 =
    nullptr;
}

LogManager& LogManager::instance() {
    static LogManager manager;
    // A function-local static is initialised once, after manager exists, so the symbol stays null
    // until the first call of instance().
    static const bool published =
        (m_ExecuteContext_4D93FADE_7B9E_4286_AE07_54AF471F7E22 = &manager, true);
    (void)published;
    return manager;
}

LogManager::LogManager() : eventLogDestination_(std::make_shared<SyslogEventLog>()) {
    setDefaultRouting();
}

std::string LogManager::levelName(int level) {
    static const char* const kNames[] = {"Info",  "Warning",    "Result",
                                         "Error", "Unexpected", "Crash"};
    return level >= Info && level <= Crash ? kNames[level] : "Unknown level";
}

bool LogManager::isDebug() noexcept {
    // fetch_add returns the previous count, so the configuration is read on the 1st, 17th, 33rd…
    // query. A non-zero result or an exception keeps the last value.
    if (debugQueries_.fetch_add(1) % 16 == 0) {
        try {
            uint32_t value = 0;
            if (RunTime::configNumber("Debug", value) == 0) {
                debugValue_ = value != 0;
            }
        } catch (...) {
            // An unreadable value leaves the last one in force.
        }
    }
    return debugValue_;
}

void LogManager::setDefaultRouting() noexcept {
    const bool debug = isDebug();
    for (int level = Info; level <= Crash; ++level) {
        // The console gets Result and above, and the event log gets Error and above. Debug, as
        // read at this moment, adds every level to the event log until routing is set again.
        console[level] = level >= Result;
        eventLog[level] = level >= Error || debug;
    }
}

void LogManager::setEventLogDestination(std::shared_ptr<EventLog> destination) {
    eventLogDestination_ = std::move(destination);
}

void LogManager::resetForTesting() {
    sinks.clear();
    consoleStarted = false;
    debugQueries_ = 0;
    // A zeroed counter makes the next isDebug reread the configuration.
    debugValue_ = false;
    eventLogDestination_ = std::make_shared<SyslogEventLog>();
    setDefaultRouting();
}

void LogManager::writeDebugFile(int level, const std::string& text) {
    // isDebug is asked for every message, so a changed "Debug" reaches the
    // file within 16 messages.
    if (!isDebug() && level < Error) {
        return;
    }
    appendToDebugFile(level, text);
}

void LogManager::appendToDebugFile(int level, const std::string& text) {
    // The file object is built per message, so its switch and folder are re-read each time. A
    // configuration failure throws here, and callers catch it.
    LogFile file("debug");
    if (file.enabled()) {
        file.append(levelName(level), text);
    }
}

void LogManager::writeEventLog(int level, const std::string& text) {
    // A null destination disables the event log regardless of routing.
    if (eventLog[routeOf(level)] && eventLogDestination_) {
        eventLogDestination_->report(level, text);
    }
}

void LogManager::writeConsoleText(int level, const std::string& text) {
    if (console[routeOf(level)]) {
        std::lock_guard<std::mutex> guard(consoleMutex_);
        writeConsole(consoleStarted, text);
    }
}

void LogManager::writeDestinations(int level, const std::string& text) {
    // Each destination is tried on its own so the noexcept callers can swallow its failure without
    // skipping the next one.
    try {
        writeDebugFile(level, text);
    } catch (...) {
    }
    try {
        writeEventLog(level, text);
    } catch (...) {
    }
    try {
        writeConsoleText(level, text);
    } catch (...) {
    }
}

void LogManager::write(int level, const std::string& text) noexcept {
    writeDestinations(level, text);
    // Sinks receive every level, unfiltered by the routing tables.
    for (const auto& sink : sinks) {
        try {
            sink->write(level, text);
        } catch (...) {
        }
    }
}

void LogManager::writeRecorded(int level, const std::string& text) noexcept {
    try {
        appendToDebugFile(level, text);
    } catch (...) {
    }
    try {
        if (eventLogDestination_) {
            eventLogDestination_->report(level, text);
        }
    } catch (...) {
    }
    for (const auto& sink : sinks) {
        try {
            sink->write(level, text);
        } catch (...) {
        }
    }
}

void LogManager::write(int level, const vexception& error) noexcept {
    try {
        // If the report cannot be built, the file, event log and console get nothing, but the
        // sinks still receive the exception itself.
        writeDestinations(level, error.report());
    } catch (...) {
        // Building the report text can only fail for want of memory.
    }
    for (const auto& sink : sinks) {
        try {
            sink->write(level, error);
        } catch (...) {
        }
    }
}
