#pragma once
// The process-wide logging facility. A message has a level and a text and is
// fanned out to the daily debug log, the system log, standard output and any
// registered sinks, each by its own rule. Logging never throws to its caller:
// a destination that fails loses only that message there.
//
// Routing per message, in this order:
//   debug log file  levels >= Error always, lower levels while isDebug();
//                   never when "log_debug_enabled" is 0
//   event log       when eventLog[level] is set
//   console         when console[level] is set
//   sinks           every sink, every message
// A level outside 0..5 ("Unknown level") is routed like Error.
// writeRecorded is the one exception to this table (see there).
//
// The routing flags and sinks are set at start-up, before any concurrent use.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log_level.h"

class vexception;
class EventLog;

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(int level, const std::string& text) = 0;
    virtual void write(int level, const vexception& error) = 0;
};

class LogManager {
  public:
    static LogManager& instance();

    void write(int level, const std::string& text) noexcept;
    // The same with the error's report as the text; sinks get the error itself.
    void write(int level, const vexception& error) noexcept;

    // For events an operator must be able to find afterwards whatever "Debug"
    // says (a product handler that failed): the debug log file (unless
    // "log_debug_enabled" is 0) and the event log take the message at any
    // level, sinks get it as always, standard output never does. "Debug" is
    // not asked, so the other messages see it re-read on the same calls.
    void writeRecorded(int level, const std::string& text) noexcept;

    // Routing, one flag per level 0..5, set by the console frame at start-up.
    std::array<bool, 6> console{};
    std::array<bool, 6> eventLog{};
    std::vector<std::shared_ptr<LogSink>> sinks;
    // A message has been printed to standard output already.
    bool consoleStarted = false;

    // Whether the configuration value "Debug" is non-zero. The value is read
    // on the 1st, 17th, 33rd... call; in between (and when it is missing or
    // unreadable) the last value read counts, initially false.
    bool isDebug() noexcept;
    // "Info" ... "Crash"; "Unknown level" for any other number.
    static std::string levelName(int level);

    // Console on for Result and above; event log on for Error and above, and
    // for the lower levels when isDebug() holds now.
    void setDefaultRouting() noexcept;

    // Where event-log reports go (syslog unless replaced, e.g. by a test).
    void setEventLogDestination(std::shared_ptr<EventLog> destination);

    // Back to the state of a new process: default routing, no sinks, nothing
    // printed, the "Debug" counter at zero, syslog as the event log. For tests.
    void resetForTesting();

  private:
    LogManager();

    void writeDebugFile(int level, const std::string& text);
    void appendToDebugFile(int level, const std::string& text);
    void writeEventLog(int level, const std::string& text);
    void writeConsoleText(int level, const std::string& text);
    void writeDestinations(int level, const std::string& text);

    std::atomic<unsigned> debugQueries_{0};
    std::atomic<bool> debugValue_{false};
    std::shared_ptr<EventLog> eventLogDestination_;
    std::mutex consoleMutex_;
};
