/*
 * Checks how LogManager sends each message to the debug file, the event log, standard output and
 * any added sinks. Routing depends on the level and on the "Debug" configuration value.
 * LoggingFixture builds a product configuration, resets the singleton to its start-up state and
 * attaches a recording event log. Tests then write through the singleton and inspect the UTF-16LE
 * file, the captured output and the recorders. Per these tests, "Debug" is cached and read again
 * only on every sixteenth query, and writes and isDebug calls count as queries while recorded
 * messages do not.
 */
#include "runtime/log_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <utility>

#include "runtime/event_log.h"
#include "runtime/log_file.h"
#include "runtime/vexception.h"
#include "support/config_store.h"
#include "support/files.h"

namespace {

using test_support::dwordValue;
using test_support::ScratchProduct;
using test_support::textValue;

class RecordingEventLog : public EventLog {
  public:
    // Keeps every report in arrival order, so tests can compare both level and text.
    void report(int level, const std::string& text) override { reports.emplace_back(level, text); }
    std::vector<std::pair<int, std::string>> reports;
};

// Records what it is given into a journal shared with other sinks, so the
// order of the sinks shows.
class RecordingSink : public LogSink {
  public:
    // Only a reference to the journal is stored; the journal has to exist whenever the sink is
    // written to.
    RecordingSink(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name)), journal_(journal) {}
    void write(int level, const std::string& text) override {
        journal_.push_back(name_ + " " + std::to_string(level) + " " + text);
    }
    // The "record" tag shows that the vexception overload ran rather than the text one.
    void write(int level, const vexception& error) override {
        journal_.push_back(name_ + " " + std::to_string(level) + " record " + error.message());
    }

  private:
    std::string name_;
    std::vector<std::string>& journal_;
};

class ThrowingSink : public LogSink {
  public:
    // Both overloads throw, so a test can show that a failing sink does not stop the sinks after
    // it.
    void write(int, const std::string&) override { throw std::runtime_error("sink down"); }
    void write(int, const vexception&) override { throw vexception("sink down"); }
};

// An independent UTF-16LE reader, so the test does not trust the encoder
// it checks.
std::string utf16leToUtf8(const std::string& bytes) {
    std::string out;
    // One UTF-16LE code unit, low byte first.
    auto unitAt = [&](size_t i) {
        return static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    };
    // The loop runs only while a full unit remains, so a trailing odd byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unitAt(i);
        // A high surrogate with another unit after it is combined with that unit: 0xD834 then
        // 0xDD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
        if (cp >= 0xd800 && cp < 0xdc00 && i + 3 < bytes.size()) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (unitAt(i + 2) - 0xdc00);
            i += 2;
        }
        // Standard UTF-8 lengths by range. For example, 0xFC is below 0x800, so it becomes 0xC0|3
        // = 0xC3 followed by 0x80|0x3C = 0xBC.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

// A product whose configuration says Debug = `debug` (plus `extra` values),
// with its log folder in place, and a logging facility as a new process has
// it, reporting events to a recorder.
class LoggingFixture {
  public:
    // The product is written before the singleton is reset, so the routing set up here sees this
    // Debug value; the tests count that as the first Debug query.
    explicit LoggingFixture(uint32_t debug, std::vector<std::string> extra = {})
        : product_(withDebug(debug, std::move(extra))) {
        test_support::makeDirectories(product_.path("admin/logs"));
        LogManager::instance().resetForTesting();
        LogManager::instance().setEventLogDestination(events_);
    }
    // Resetting again drops this fixture's event log and any sinks a test added, so they do not
    // leak into the next case.
    ~LoggingFixture() { LogManager::instance().resetForTesting(); }

    ScratchProduct& product() { return product_; }
    const std::vector<std::pair<int, std::string>>& events() const { return events_->reports; }

    std::string logPath() const {
        // The name comes from today's date, matching the file the manager writes to now.
        return product_.path("admin/logs/" + logFileName("debug", currentLogTime()));
    }
    // Empty when there is no log.
    std::string logBytes() const { return test_support::readFileIfExists(logPath()).value_or(""); }
    // The log's lines after the byte-order mark, as UTF-8.
    std::string logText() const {
        std::string bytes = logBytes();
        // Under two bytes there is no mark and no text; substr(2) skips the byte-order mark.
        return bytes.size() < 2 ? "" : utf16leToUtf8(bytes.substr(2));
    }

    // Writes one message and returns what reached standard output.
    std::string writeCapturingConsole(int level, const std::string& text) {
        testing::internal::CaptureStdout();
        LogManager::instance().write(level, text);
        return testing::internal::GetCapturedStdout();
    }

  private:
    static std::vector<std::string> withDebug(uint32_t debug, std::vector<std::string> extra) {
        // Debug goes first, followed by any extra values in their given order.
        extra.insert(extra.begin(), dwordValue("Debug", debug));
        return extra;
    }

    ScratchProduct product_;
    std::shared_ptr<RecordingEventLog> events_ = std::make_shared<RecordingEventLog>();
};

// Levels 0 to 5 have names; any other value, negative ones included, maps to "Unknown level".
TEST(LogManagerTest, LevelNames) {
    const std::pair<int, const char*> cases[] = {
        {0, "Info"},          {1, "Warning"},       {2, "Result"},
        {3, "Error"},         {4, "Unexpected"},    {5, "Crash"},
        {6, "Unknown level"}, {7, "Unknown level"}, {-1, "Unknown level"}};
    for (const auto& [level, name] : cases) {
        EXPECT_EQ(LogManager::levelName(level), name) << level;
    }
}

TEST(LogManagerTest, RoutesEachLevelByTheDebugSetting) {
    struct Case {
        uint32_t debug;
        int level;
        bool file, event, console;
    };
    // With Debug 0, Info and Warning go nowhere, Result goes to the console only, and Error and
    // above (including the unnamed 7) go everywhere. With Debug 1, Info and Warning also reach the
    // file and the event log but still not the console.
    const Case cases[] = {
        {0, Info, false, false, false},    {0, Warning, false, false, false},
        {0, Result, false, false, true},   {0, Error, true, true, true},
        {0, Unexpected, true, true, true}, {0, Crash, true, true, true},
        {0, 7, true, true, true},          {1, Info, true, true, false},
        {1, Warning, true, true, false},   {1, Result, true, true, true},
        {1, Error, true, true, true},      {1, Crash, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("debug=" + std::to_string(c.debug) + " level=" + std::to_string(c.level));
        // A new fixture per case, so each routing is built from that case's Debug value.
        LoggingFixture fixture(c.debug);
        std::string console = fixture.writeCapturingConsole(c.level, "routed message");

        EXPECT_EQ(fixture.logText().find("routed message") != std::string::npos, c.file);
        EXPECT_EQ(!fixture.events().empty(), c.event);
        if (c.event) {
            EXPECT_EQ(fixture.events()[0], std::make_pair(c.level, std::string("routed message")));
        }
        // The console gets the bare text, with no line end after it.
        EXPECT_EQ(console, c.console ? "routed message" : "");
    }
}

TEST(LogManagerTest, DebugFileStartsWithByteOrderMarkAndHoldsExactLines) {
    LoggingFixture fixture(0);
    // U+00FC and U+1D11E (a surrogate pair in UTF-16).
    const std::string text = "Schl\xc3\xbcssel \xf0\x9d\x84\x9e";
    fixture.writeCapturingConsole(Error, text);
    // Level 7 has no name, so its line reads "Unknown level".
    fixture.writeCapturingConsole(7, "second");

    std::string bytes = fixture.logBytes();
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the little-endian byte-order mark.
    EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe");
    // The encoded text, byte for byte.
    const std::string encoded("S\0c\0h\0l\0\xfc\0s\0s\0e\0l\0 \0\x34\xd8\x1e\xdd", 24);
    EXPECT_NE(bytes.find(encoded), std::string::npos);
    // The mark is written once, by the message that created the file.
    EXPECT_EQ(bytes.find("\xff\xfe", 2), std::string::npos);

    // The writes ran on this thread, so the line carries this process id and this thread id.
    const std::string ids = " " + std::to_string(getpid()) + " " + std::to_string(gettid()) + " ";
    const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";
    // Anchored at both ends, so the file holds exactly these two CRLF-terminated lines and nothing
    // else.
    std::regex layout("^" + stamp + ids + "Error: Schl\xc3\xbcssel \xf0\x9d\x84\x9e\r\n" + stamp +
                      ids + "Unknown level: second\r\n$");
    EXPECT_TRUE(std::regex_match(fixture.logText(), layout)) << fixture.logText();
}

TEST(LogManagerTest, LogDebugEnabledZeroTurnsTheFileOffEvenForErrors) {
    // The file switch wins even over Debug 1 and the highest level; console and event log still
    // get the message.
    LoggingFixture fixture(1, {dwordValue("log_debug_enabled", 0)});
    std::string console = fixture.writeCapturingConsole(Crash, "not in the file");

    EXPECT_FALSE(test_support::exists(fixture.logPath()));
    EXPECT_EQ(console, "not in the file");
    EXPECT_EQ(fixture.events().size(), 1u);
}

TEST(LogManagerTest, ChangedDebugValueReachesTheFileOnTheSixteenthMessage) {
    LoggingFixture fixture(0);  // setting up the routing was query #1
    fixture.product().writeConfig({dwordValue("Debug", 1)});

    // These writes are queries 2 to 16, which still use the cached 0, so no Info line reaches the
    // file.
    for (int i = 1; i <= 15; ++i) {
        LogManager::instance().write(Info, "message " + std::to_string(i));
    }
    EXPECT_EQ(fixture.logText(), "");
    LogManager::instance().write(Info, "message 16");  // query #17 re-reads "Debug"

    EXPECT_NE(fixture.logText().find("Info: message 16\r\n"), std::string::npos);
    EXPECT_EQ(fixture.logText().find("message 15"), std::string::npos);
    // isDebug is query 18 and keeps the 1 read at query 17.
    EXPECT_TRUE(LogManager::instance().isDebug());
    // The event-log routing stays as it was set at start-up.
    EXPECT_TRUE(fixture.events().empty());
}

TEST(LogManagerTest, MissingDebugValueKeepsTheLastOneRead) {
    LoggingFixture fixture(1);
    // Debug is removed from the configuration.
    fixture.product().writeConfig({});
    // Forty queries pass at least two re-reads, and each one finding no value keeps the cached 1.
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(LogManager::instance().isDebug()) << i;
    }
}

TEST(LogManagerTest, ConsoleSeparatesMessagesWithoutFinalLineFeed) {
    LoggingFixture fixture(0);
    testing::internal::CaptureStdout();
    LogManager::instance().write(Result, "first");
    LogManager::instance().write(Info, "not printed");
    LogManager::instance().write(Error, "second");
    // A line feed goes before each printed message after the first, not after each one, so the
    // output ends without one. Info is not printed with Debug 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\nsecond");
    EXPECT_TRUE(LogManager::instance().consoleStarted);
}

TEST(LogManagerTest, BrokenDebugFileLosesOnlyTheFileMessage) {
    struct Case {
        const char* name;
        void (*breakIt)(ScratchProduct&);
    };
    // Each case breaks either the file's folder or the configuration the file needs, without
    // touching the other destinations.
    const Case cases[] = {
        {"log folder is a file",
         [](ScratchProduct& p) {
             test_support::removeTree(p.path("admin/logs"));
             test_support::writeFile(p.path("admin/logs"), "in the way");
         }},
        {"log folder missing",
         [](ScratchProduct& p) { test_support::removeTree(p.path("admin")); }},
        {"no product root", [](ScratchProduct& p) { p.writeConfig({}, false); }},
        {"no configuration store",
         [](ScratchProduct& p) { test_support::removeTree(p.storePath()); }},
        {"log switch of the wrong type",
         [](ScratchProduct& p) { p.writeConfig({textValue("log_debug_enabled", "yes")}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingFixture fixture(0);
        c.breakIt(fixture.product());
        std::vector<std::string> journal;
        // The sink is added after the break, so it is present for the one write below.
        LogManager::instance().sinks.push_back(std::make_shared<RecordingSink>("sink", journal));

        std::string console = fixture.writeCapturingConsole(Error, "still delivered");

        EXPECT_EQ(console, "still delivered");
        EXPECT_EQ(fixture.events().size(), 1u);
        // Level 3 is Error.
        EXPECT_EQ(journal, std::vector<std::string>{"sink 3 still delivered"});
    }
}

TEST(LogManagerTest, SinksGetEveryMessageInListOrderDespiteAFailingOne) {
    LoggingFixture fixture(0);
    std::vector<std::string> journal;
    auto& sinks = LogManager::instance().sinks;
    sinks.push_back(std::make_shared<RecordingSink>("a", journal));
    // The throwing sink sits between a and b, so b receiving every message shows delivery carries
    // on past the failure.
    sinks.push_back(std::make_shared<ThrowingSink>());
    sinks.push_back(std::make_shared<RecordingSink>("b", journal));

    LogManager::instance().write(Info, "quiet");
    testing::internal::CaptureStdout();
    // The vexception carries message, context, location and line, and all of them appear in the
    // console and file report below.
    LogManager::instance().write(Error, vexception("boom", "doing it", "Some::thing", 12));
    std::string console = testing::internal::GetCapturedStdout();

    const std::vector<std::string> expected = {"a 0 quiet", "b 0 quiet", "a 3 record boom",
                                               "b 3 record boom"};
    EXPECT_EQ(journal, expected);
    // The other destinations take the error's report.
    EXPECT_EQ(console, "boom\n   at doing it(Some::thing line 12)");
    EXPECT_NE(fixture.logText().find("Error: boom\n   at doing it(Some::thing line 12)\r\n"),
              std::string::npos);
}

TEST(LogManagerTest, DefaultRoutingFollowsDebugAtTheMomentItIsSet) {
    for (uint32_t debug : {0u, 1u}) {
        SCOPED_TRACE(debug);
        LoggingFixture fixture(debug);
        const auto& log = LogManager::instance();
        const std::array<bool, 6> console = {false, false, true, true, true, true};
        // Indexed by level 0 to 5. The console always starts at Result. Event-log entries for Info
        // to Result follow Debug, while Error and above are always on.
        const std::array<bool, 6> events = {debug != 0, debug != 0, debug != 0, true, true, true};
        EXPECT_EQ(log.console, console);
        EXPECT_EQ(log.eventLog, events);
    }
}

}  // namespace

namespace {

// A recorded message reaches the file and the event log whatever "Debug" and
// the start-up routing say, never standard output, and leaves the "Debug"
// query count alone; only the file's own switch keeps it out of the file.
TEST(LogManagerTest, RecordedMessagesIgnoreTheDebugSwitch) {
    struct Case {
        uint32_t debug;
        std::vector<std::string> extra;
        bool file;
    };
    const Case cases[] = {
        {0, {}, true},
        {1, {}, true},
        {0, {dwordValue("log_debug_enabled", 0)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("debug=" + std::to_string(c.debug) +
                     " extra=" + std::to_string(c.extra.size()));
        LoggingFixture fixture(c.debug, c.extra);  // setting up the routing was query #1
        std::vector<std::string> journal;
        LogManager::instance().sinks.push_back(std::make_shared<RecordingSink>("sink", journal));
        // The start-up routing is flipped to the opposite of what recorded messages do, to show
        // writeRecorded ignores it.
        LogManager::instance().eventLog.fill(false);
        LogManager::instance().console.fill(true);

        testing::internal::CaptureStdout();
        LogManager::instance().writeRecorded(Warning, "handler failed");
        // Stays empty even though every console entry was set to true.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        EXPECT_EQ(fixture.logText().find("Warning: handler failed\r\n") != std::string::npos,
                  c.file)
            << fixture.logText();
        EXPECT_EQ(fixture.events(),
                  (std::vector<std::pair<int, std::string>>{{Warning, "handler failed"}}));
        // Level 1 is Warning.
        EXPECT_EQ(journal, std::vector<std::string>{"sink 1 handler failed"});
        // The value changed now is read by query #17: calls 2 to 16 still
        // see the old one only if the recorded message asked nothing.
        fixture.product().writeConfig({dwordValue("Debug", c.debug == 0 ? 1 : 0)});
        // Each call here is one query; returning the old value up to 16 shows writeRecorded used
        // none.
        for (int query = 2; query <= 16; ++query) {
            ASSERT_EQ(LogManager::instance().isDebug(), c.debug != 0) << query;
        }
        // Query 17 re-reads and finds the flipped value.
        EXPECT_EQ(LogManager::instance().isDebug(), c.debug == 0);
    }
}

}  // namespace
