/*
 * Checks vconsoleapp's run frame. It takes argv[0] as the program name and argv[1] as the command
 * unless one is preset, then passes the rest to go. Start and End lines are logged at Info with
 * secrets masked. Anything go throws makes run return 1 and log one Error: the error's own context
 * records come first, then a start record and a run record. Processor faults raised in go are
 * reported the same way, and a Registration designates current() for the duration of its scope.
 */
#include "frontend/vconsoleapp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "runtime/system_error.h"

namespace {

// An application whose command and usage do what the test says, and which
// remembers how it was called.
class ScriptedApp : public vconsoleapp {
  public:
    // Each defaults to returning 0; tests replace them to choose the result or to throw.
    std::function<int()> onGo = [] { return 0; };
    std::function<int()> onUsage = [] { return 0; };
    std::vector<std::string> goArguments;
    int goCalls = 0;
    int usageCalls = 0;
    // Captured inside go so the Registration test can check current() while the frame runs.
    vconsoleapp* currentDuringGo = nullptr;

    int go(int argc, const char* const* argv) override {
        ++goCalls;
        // These are only the arguments after the program name and command.
        goArguments.assign(argv, argv + argc);
        currentDuringGo = vconsoleapp::current();
        return onGo();
    }
    int usage() override {
        ++usageCalls;
        return onUsage();
    }
};

int run(vconsoleapp& app, std::initializer_list<std::string> args) {
    Argv argv(args);
    return app.run(argv.argc(), argv.argv());
}

using Records = std::vector<std::pair<std::string, std::string>>;  // text, label

// Reduces each record to its text and label for comparison in order, and checks that every record
// has a positive line number.
Records recordsOf(const std::vector<ContextRecord>& context) {
    Records records;
    for (const ContextRecord& r : context) {
        records.emplace_back(r.text, r.label);
        EXPECT_GT(r.line, 0) << r.label;
    }
    return records;
}

// The two records the frame adds: start's holds only the command, run's holds the whole masked
// command line.
const std::pair<std::string, std::string> kStartRecord = {
    "Unable to execute console command: '--cmd'", "vconsoleapp::start"};
const std::pair<std::string, std::string> kRunRecord = {
    "Unable to execute command: 'corvent --cmd'", "vconsoleapp::run"};

// What a command may raise, and the error the frame makes of it.
struct FailureCase {
    const char* name;
    std::function<void()> raise;
    std::string message;
    Records ownRecords;  // records the error carried before the frame
};

// Each case gives the message the frame logs. A std::exception keeps its what() text and brings no
// records. A thrown int or C string becomes "Unexpected error".
const std::vector<FailureCase>& failureCases() {
    static const std::vector<FailureCase> cases = {
        {"std::exception",
         [] { throw std::runtime_error("Unknown key format"); },
         "Unknown key format",
         {}},
        {"vexception",
         [] { throw vexception("Key not found", "", "Repository::remove", 12); },
         "Key not found",
         {{"", "Repository::remove"}}},
        {"vexception with two records",
         [] {
             vexception e("inner", "reading", "A::f", 1);
             // The records keep the order in which they were added.
             e.addContext("passing on", "B::g", 2);
             throw e;
         },
         "inner",
         {{"reading", "A::f"}, {"passing on", "B::g"}}},
        {"system error",
         [] { throwSystemError(2, "Open file '/x'", "RunTime::File::open", 5); },
         "No such file or directory (Error code 2) at Open file '/x'",
         {{"", "RunTime::File::open"}}},
        {"cwrpexception",
         [] { throw cwrpexception(0xc0000005u); },
         "C structured exception: 0xc0000005",
         {}},
        {"cwrpexception in lower-case hex",
         [] { throw cwrpexception(0xABCDEF12u); },
         "C structured exception: 0xabcdef12",
         {}},
        {"int", [] { throw 42; }, "Unexpected error", {}},
        {"C string", [] { throw "text"; }, "Unexpected error", {}},
    };
    return cases;
}

class FrameTest : public LogCaptureTest {};

TEST_F(FrameTest, SuccessLogsStartAndEndWithTheMaskedLine) {
    // run returns go's code unchanged, and the End line repeats it.
    for (int code : {0, 3}) {
        useStore({});
        ScriptedApp app;
        app.onGo = [code] { return code; };
        // The logged line quotes arguments containing "=", e.g. a=b becomes "a=b", but leaves
        // plain words bare.
        EXPECT_EQ(run(app, {"corvent", "--cmd", "a=b", "plain"}), code);
        EXPECT_EQ(app.command, "--cmd");
        EXPECT_EQ(app.goArguments, (std::vector<std::string>{"a=b", "plain"}));
        ASSERT_EQ(sink->messages.size(), 2u);
        EXPECT_EQ(sink->messages[0].level, Info);
        EXPECT_EQ(sink->messages[0].text, "Start command: 'corvent --cmd \"a=b\" plain'");
        EXPECT_EQ(sink->messages[1].level, Info);
        EXPECT_EQ(sink->messages[1].text,
                  "End command 'corvent --cmd \"a=b\" plain' with code: " + std::to_string(code));
    }
}

TEST_F(FrameTest, NoCommandShowsUsageAndFailsWithoutError) {
    ScriptedApp app;
    // run returns 1 even though usage returns 0, and no error is logged.
    EXPECT_EQ(run(app, {"corvent"}), 1);
    EXPECT_EQ(app.usageCalls, 1);
    EXPECT_EQ(app.goCalls, 0);
    EXPECT_TRUE(errors().empty());
    ASSERT_EQ(sink->messages.size(), 2u);
    EXPECT_EQ(sink->messages[0].text, "Start command: 'corvent'");
    EXPECT_EQ(sink->messages[1].text, "End command 'corvent' with code: 1");
}

TEST_F(FrameTest, EmptyArgumentVectorShowsUsage) {
    ScriptedApp app;
    // argc of 0 with only a null entry still leads to usage.
    const char* const argv[] = {nullptr};
    EXPECT_EQ(app.run(0, argv), 1);
    EXPECT_EQ(app.usageCalls, 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(FrameTest, PresetCommandRunsWithTheRemainingArguments) {
    ScriptedApp app;
    // With a preset command, argv[1] is not consumed; with only the program name given, go
    // receives no arguments.
    app.command = "--preset";
    EXPECT_EQ(run(app, {"corvent"}), 0);
    EXPECT_EQ(app.goCalls, 1);
    EXPECT_EQ(app.usageCalls, 0);
    EXPECT_TRUE(app.goArguments.empty());
}

TEST_F(FrameTest, EveryFailureIsLoggedOnceWithBothFrameRecords) {
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        useStore({});
        ScriptedApp app;
        app.onGo = [&c]() -> int {
            c.raise();
            return 0;
        };
        // Every case gives code 1, exactly one Error, and the records of the error followed by
        // start's and run's.
        EXPECT_EQ(run(app, {"corvent", "--cmd"}), 1);
        std::vector<LoggedMessage> logged = errors();
        ASSERT_EQ(logged.size(), 1u);
        const LoggedMessage& error = logged.front();
        EXPECT_EQ(error.level, Error);
        EXPECT_EQ(error.message, c.message);
        Records expected = c.ownRecords;
        expected.push_back(kStartRecord);
        expected.push_back(kRunRecord);
        EXPECT_EQ(recordsOf(error.context), expected);
        // The "End command" line is not written for a failure.
        ASSERT_EQ(sink->messages.size(), 2u);
        EXPECT_EQ(sink->messages[0].text, "Start command: 'corvent --cmd'");
    }
}

// Called alone, start turns each case into a vexception that carries the case's records plus only
// the start record; the run record is added by run.
TEST_F(FrameTest, StartRaisesAVexceptionWithItsRecord) {
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        ScriptedApp app;
        app.onGo = [&c]() -> int {
            c.raise();
            return 0;
        };
        Argv argv{"corvent", "--cmd"};
        try {
            app.start(argv.argc(), argv.argv());
            ADD_FAILURE() << "start returned";
        } catch (const vexception& e) {
            EXPECT_EQ(e.message(), c.message);
            Records expected = c.ownRecords;
            expected.push_back(kStartRecord);
            EXPECT_EQ(recordsOf(e.context()), expected);
        }
    }
}

TEST_F(FrameTest, StartPassesOnTheSameErrorObject) {
    ScriptedApp app;
    app.onGo = []() -> int { throwSystemError(2, "Open file '/x'", "RunTime::File::open", 5); };
    Argv argv{"corvent", "--cmd"};
    // The thrown object keeps its derived type, so callers can still catch it as
    // VFileNotFoundException.
    EXPECT_THROW(app.start(argv.argc(), argv.argv()), VFileNotFoundException);
}

// The base class's own go and usage raise errors. Each is logged with its own record, then start's
// and run's; with no command, start's record shows the empty name as "".
TEST_F(FrameTest, BaseOperationsReportWhatIsMissing) {
    struct Case {
        std::initializer_list<std::string> args;
        std::string message;
        Records records;
    };
    const Case cases[] = {
        {{"corvent", "--x"},
         "Invalid command --x",
         {{"", "vconsoleapp::go"},
          {"Unable to execute console command: '--x'", "vconsoleapp::start"},
          {"Unable to execute command: 'corvent --x'", "vconsoleapp::run"}}},
        // No command: the empty name is logged as an empty argument.
        {{"corvent"},
         "Missing command parameter",
         {{"", "vconsoleapp::usage"},
          {"Unable to execute console command: '\"\"'", "vconsoleapp::start"},
          {"Unable to execute command: 'corvent'", "vconsoleapp::run"}}},
    };
    for (const Case& c : cases) {
        useStore({});
        vconsoleapp app;
        Argv argv(c.args);
        EXPECT_EQ(app.run(argv.argc(), argv.argv()), 1);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0].message, c.message);
        EXPECT_EQ(recordsOf(errors()[0].context), c.records);
    }
}

TEST_F(FrameTest, UnsupportedCommandListsThePossibleOnes) {
    ScriptedApp app;
    // The message keeps the command as typed, with its case, followed by the list given.
    app.onGo = [&app]() -> int { app.cmdNotSupported("   --install\n   --fetch"); };
    EXPECT_EQ(run(app, {"corvent", "--INSTALL"}), 1);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].message,
              "command --INSTALL not supported. Possible commands:\n   --install\n   --fetch");
    EXPECT_EQ(recordsOf(errors()[0].context),
              (Records{{"", "vconsoleapp::cmdNotSupported"},
                       {"Unable to execute console command: '--INSTALL'", "vconsoleapp::start"},
                       {"Unable to execute command: 'corvent --INSTALL'", "vconsoleapp::run"}}));
}

TEST_F(FrameTest, SecretsNeverReachTheLog) {
    ScriptedApp app;
    app.onGo = []() -> int { throw std::runtime_error("failed"); };
    EXPECT_EQ(run(app, {"corvent", "--db-password=x=y", "--pwd=hunter2", "PWD=visible"}), 1);
    // Each piece of a --db-password or --pwd value is masked, e.g. x=y becomes *=*. PWD=visible is
    // only quoted.
    const std::string masked = "corvent \"--db-password=*=*\" \"--pwd=*\" \"PWD=visible\"";
    ASSERT_EQ(sink->messages.size(), 2u);
    EXPECT_EQ(sink->messages[0].text, "Start command: '" + masked + "'");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(recordsOf(errors()[0].context),
              (Records{{"Unable to execute console command: '\"--db-password=*=*\"'",
                        "vconsoleapp::start"},
                       {"Unable to execute command: '" + masked + "'", "vconsoleapp::run"}}));
    // No logged text holds either secret value.
    for (const LoggedMessage& m : sink->messages) {
        EXPECT_EQ(m.text.find("x=y"), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find("hunter2"), std::string::npos) << m.text;
    }
}

// Faults that the compiler cannot see coming.
volatile std::uintptr_t gNullAddress = 0;
// Kept volatile so the store and the division are done at run time and cannot be folded away by
// the compiler.
volatile int gSeven = 7;
volatile int gZero = 0;

// The processor must raise these faults itself, so the undefined-behaviour
// sanitizer may not catch them first.
__attribute__((no_sanitize_undefined)) int storeThroughNull() {
    *reinterpret_cast<volatile int*>(gNullAddress) = 1;
    return 0;
}

__attribute__((no_sanitize_undefined)) int divideByZero() {
    return gSeven / gZero;
}

// Each fault ends like a thrown structured exception: code 1, one error, and only the two frame
// records.
TEST_F(FrameTest, ProcessorFaultsBecomeStructuredExceptionReports) {
    struct Case {
        const char* name;
        std::function<int()> fault;
        std::string message;
    };
    const Case cases[] = {
        {"access violation", storeThroughNull, "C structured exception: 0xc0000005"},
        {"integer divide by zero", divideByZero, "C structured exception: 0xc0000094"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useStore({});
        ScriptedApp app;
        app.onGo = c.fault;
        EXPECT_EQ(run(app, {"corvent", "--cmd"}), 1);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0].message, c.message);
        EXPECT_EQ(recordsOf(errors()[0].context), (Records{kStartRecord, kRunRecord}));
    }
    // The frame is whole again after a fault.
    ScriptedApp app;
    // A fresh application then runs normally and returns 0.
    EXPECT_EQ(run(app, {"corvent", "--cmd"}), 0);
}

TEST_F(FrameTest, RegistrationDesignatesTheApplication) {
    ScriptedApp app;
    // current() is null outside a Registration's scope. Inside it, go sees the registered
    // application, and once the scope ends current() is null again.
    EXPECT_EQ(vconsoleapp::current(), nullptr);
    {
        vconsoleapp::Registration registration(app);
        EXPECT_EQ(run(app, {"corvent", "--cmd"}), 0);
        EXPECT_EQ(app.currentDuringGo, &app);
    }
    EXPECT_EQ(vconsoleapp::current(), nullptr);
}

}  // namespace
