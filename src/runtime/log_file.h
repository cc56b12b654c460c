#pragma once
// The daily debug log: one file per log name and day under the product's log
// folder, "tarvolog_<name>YYYYMMDD.log", UTF-16LE text that starts with the
// byte-order mark FF FE. Every line is one complete open-append-close cycle
// under the named mutex "tarvolog_<name>_mutex", so writers of all processes
// interleave whole lines.

#include <string>

// A moment in local time, to the millisecond, as the log writes it.
struct LogTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

LogTime currentLogTime();

// "tarvolog_" + name + YYYYMMDD + ".log".
std::string logFileName(const std::string& name, const LogTime& when);

// One log line, still UTF-8:
// "2024/01/31 09:05:07.042 <pid> <tid> <levelName>: <text>\r\n", the text
// as RunTime::visibleLines shows it.
std::string formatLogLine(const LogTime& when, long pid, long tid, const std::string& levelName,
                          const std::string& text);

class LogFile {
  public:
    // Reads the switch "log_<name>_enabled" (default 1) and, when enabled, the
    // folder from the configuration. Raises when the configuration cannot be
    // read (a missing product root included).
    explicit LogFile(std::string name);

    const std::string& name() const { return name_; }
    bool enabled() const { return enabled_; }
    const std::string& directory() const { return directory_; }
    std::string mutexName() const { return "tarvolog_" + name_ + "_mutex"; }

    // Appends one line for `text` at `level` to today's file, creating the
    // file (with its byte-order mark) when it is new. Raises the system error
    // of a failed open or write. Writes nothing when another process keeps
    // the log's mutex past ExclusiveTask::kBoundedWaitMs. REQUIRES: enabled().
    void append(const std::string& levelName, const std::string& text) const;

  private:
    std::string name_;
    bool enabled_ = true;
    std::string directory_;
};
