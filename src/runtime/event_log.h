#pragma once
// The system's event log, which here is syslog: identity = the executable's
// file name, LOG_PID, facility LOG_USER. The identity is registered on first
// use and kept for the life of the process.

#include <string>

// The syslog priority for a log level: Info LOG_INFO, Warning LOG_WARNING,
// Result LOG_NOTICE, Error, Unexpected, Crash and any other level LOG_ERR.
int eventPriority(int level);

// The executable's file name without its directory ("corvent").
std::string executableName();

// A destination for event-log reports. The logging facility holds one; tests
// put in their own to see what would be reported.
class EventLog {
  public:
    virtual ~EventLog() = default;
    virtual void report(int level, const std::string& text) = 0;
};

// Reports the text as RunTime::visibleLines shows it.
class SyslogEventLog : public EventLog {
  public:
    void report(int level, const std::string& text) override;
};
