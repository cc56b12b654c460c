#pragma once
// The process-wide logging facility. A message has a level and a text and is
// fanned out to the daily debug log, the system log, standard output and any
// registered sinks, each by its own rule. Logging never throws to its caller.

#include <array>
#include <memory>
#include <string>
#include <vector>

class vexception;

enum LogLevel { Info = 0, Warning = 1, Result = 2, Error = 3, Unexpected = 4, Crash = 5 };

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
    void write(int level, const vexception& error) noexcept;

    // Routing, one flag per level 0..5, set by the console frame at start-up.
    std::array<bool, 6> console{};
    std::array<bool, 6> eventLog{};
    std::vector<std::shared_ptr<LogSink>> sinks;

    // Whether the configuration value "Debug" is non-zero (re-read every 16th call).
    bool isDebug() noexcept;
    static std::string levelName(int level);
};
