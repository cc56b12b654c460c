#pragma once
// A fixture that records what the logging facility receives during a test:
// every message (with the error object's message and context records where
// an error was logged) and every event-log report. Standard output and the
// event log are routed nowhere by default, and the configuration store is a
// file of the test's own, so no test touches the machine's configuration.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/event_log.h"
#include "runtime/log_manager.h"
#include "runtime/vexception.h"
#include "support/config_store.h"

struct LoggedMessage {
    int level;
    std::string text;  // the error's report for errors
    bool isError;
    std::string message;  // errors only
    std::vector<ContextRecord> context;
};

class CapturingSink : public LogSink {
  public:
    void write(int level, const std::string& text) override {
        messages.push_back({level, text, false, "", {}});
    }
    void write(int level, const vexception& error) override {
        messages.push_back({level, error.report(), true, error.message(), error.context()});
    }
    std::vector<LoggedMessage> messages;
};

struct Report {
    int level;
    std::string text;
};

class CapturingEventLog : public EventLog {
  public:
    void report(int level, const std::string& text) override { reports.push_back({level, text}); }
    std::vector<Report> reports;
};

class LogCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override { useStore({}); }

    void TearDown() override { LogManager::instance().resetForTesting(); }

    // Writes the configuration store with `values` under the product's key
    // (no values leave the store missing) and starts logging afresh, so the
    // next "Debug" query reads it.
    void useStore(const std::vector<std::string>& values) {
        if (values.empty()) {
            store_.remove();
        } else {
            store_.writeConfig(values);
        }
        LogManager& log = LogManager::instance();
        log.resetForTesting();
        log.console.fill(false);
        log.eventLog.fill(false);
        sink = std::make_shared<CapturingSink>();
        log.sinks.push_back(sink);
        eventLog = std::make_shared<CapturingEventLog>();
        log.setEventLogDestination(eventLog);
    }

    std::vector<LoggedMessage> errors() const {
        std::vector<LoggedMessage> found;
        for (const LoggedMessage& m : sink->messages) {
            if (m.isError) {
                found.push_back(m);
            }
        }
        return found;
    }

    std::shared_ptr<CapturingSink> sink;
    std::shared_ptr<CapturingEventLog> eventLog;

  private:
    test_support::ConfigStore store_;
};

// Argument vectors for the frame, as main() would receive them.
class Argv {
  public:
    Argv(std::initializer_list<std::string> args) : strings_(args) {
        for (const std::string& s : strings_) {
            pointers_.push_back(s.c_str());
        }
        pointers_.push_back(nullptr);
    }
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;
    int argc() const { return static_cast<int>(strings_.size()); }
    const char* const* argv() const { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;
};
