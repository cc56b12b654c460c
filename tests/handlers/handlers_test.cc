/*
 * Runs Handlers against real shell-script handlers in a scratch repository's restart folder. It
 * checks the arguments passed, features negotiation and its cache, the product and instance
 * queries, how failures gather in HandlerErrors, and what reaches standard error, the system log
 * and the debug log. Logs points LogManager at recording destinations and a per-test product
 * store. Bench builds on it: it writes scripts that record each call to their own log file and
 * answer the action word from a table, then reads those logs back as Calls.
 */
#include "handlers/handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "handlers/handler_failure.h"
#include "run/exec.h"
#include "runtime/event_log.h"
#include "runtime/log_level.h"
#include "runtime/log_manager.h"
#include "runtime/vexception.h"
#include "support/config_store.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

namespace fs = boost::filesystem;
using Calls = std::vector<std::vector<std::string>>;
using test_support::dwordValue;
using test_support::ScratchDirectory;

// One recorded message; ordering by level and then text lets tests compare multisets of messages
// whatever order the handlers ran in.
struct Logged {
    int level;
    std::string text;
    bool operator==(const Logged& other) const {
        return level == other.level && text == other.text;
    }
    bool operator<(const Logged& other) const {
        return level != other.level ? level < other.level : text < other.text;
    }
};

// Prints with LogManager's level names, so gtest failures show "Warning: text" rather than a
// number.
std::ostream& operator<<(std::ostream& out, const Logged& logged) {
    return out << LogManager::levelName(logged.level) << ": " << logged.text;
}

// Stands in as the system-log destination and keeps each report with its level.
class RecordingEventLog : public EventLog {
  public:
    void report(int level, const std::string& text) override { reports.push_back({level, text}); }
    std::vector<Logged> reports;
};

// Added to LogManager's sinks; a vexception is kept as its report() text so it compares like plain
// text.
class RecordingSink : public LogSink {
  public:
    void write(int level, const std::string& text) override { messages.push_back({level, text}); }
    void write(int level, const vexception& error) override {
        messages.push_back({level, error.report()});
    }
    std::vector<Logged> messages;
};

// The logging facility as a command has it: a product whose store holds
// PRODUCT_ROOT_D, Debug = 0 and the test's values, with its log folder; the
// system log and every message recorded.
class Logs {
  public:
    Logs() {
        // The log folder is created first so the debug log has somewhere to go once logging
        // starts.
        test_support::makeDirectories(product_.path("admin/logs"));
        configure({});
    }
    // LogManager is one shared instance; resetting it keeps this test's destinations and sinks
    // from receiving later tests' messages.
    ~Logs() { LogManager::instance().resetForTesting(); }

    // Rewrites the store and starts logging afresh, as a new command would.
    void configure(const std::vector<std::string>& values) {
        std::vector<std::string> lines = {dwordValue("Debug", 0)};
        lines.insert(lines.end(), values.begin(), values.end());
        product_.writeConfig(lines);
        LogManager& log = LogManager::instance();
        // Reset before attaching the new recorders, so only the recorders made here are attached.
        log.resetForTesting();
        events = std::make_shared<RecordingEventLog>();
        log.setEventLogDestination(events);
        sink = std::make_shared<RecordingSink>();
        log.sinks.push_back(sink);
    }

    // The debug log's text; it is UTF-16, the tests look for ASCII only.
    std::string debugLog() const {
        std::string text;
        const std::string folder = product_.path("admin/logs");
        for (const std::string& name : test_support::listDirectory(folder)) {
            for (char c : test_support::readFile(folder + "/" + name)) {
                // Dropping NUL bytes turns UTF-16 ASCII into plain text; every file in the folder
                // is joined, so the debug log's file name does not matter.
                if (c != '\0') {
                    text += c;
                }
            }
        }
        return text;
    }

    std::shared_ptr<RecordingEventLog> events;
    std::shared_ptr<RecordingSink> sink;

  private:
    test_support::ScratchProduct product_;
};

// A repository directory with a "restart" directory, a Handlers attached to
// it and helpers to put handler scripts there. Each script logs every call
// (its argument count, then each argument) to a log of its own and answers
// the action word ($2) from a table. What the handlers log goes to a product
// of the test's own.
struct Bench {
    // Members are built in order: logging is configured before the Handlers exists and torn down
    // after it, and errors outlives the Handlers that holds its address.
    Logs logs;
    ScratchDirectory scratch;
    fs::path repository = scratch / "repo";
    fs::path restart = repository / "restart";
    HandlerErrors errors;
    // An empty first path and the address of errors, where Handlers appends each failure it
    // collects.
    Handlers handlers{fs::path(), &errors};

    Bench() {
        fs::create_directories(restart);
        // Handlers takes the repository and works in its "restart" folder.
        handlers.attachDirectory(repository.string());
    }

    // Call logs sit in the scratch folder, outside restart, so they are not taken for handlers.
    std::string log(const std::string& name) const { return scratch / (name + ".log"); }

    // `answers`: action word -> text printed (no single quotes in it).
    fs::path addHandler(const std::string& name,
                        const std::map<std::string, std::string>& answers = {},
                        const std::string& tail = "exit 0") const {
        // Each call appends its argument count and then each argument in brackets, so empty
        // arguments and arguments with spaces survive; e.g. a call with "repo" and "features" logs
        // "2", "[repo]", "[features]".
        std::string body = "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> '" +
                           log(name) + "'\ncase \"$2\" in\n";
        for (const auto& answer : answers) {
            // printf '%s' adds no line feed, so an answer ends exactly as its table text does.
            body += "  " + answer.first + ") printf '%s' '" + answer.second + "' ;;\n";
        }
        body += "esac\n" + tail;
        return scratch.writeScript("repo/restart/" + name, body);
    }

    // The calls a handler received, each as its arguments after the program.
    Calls calls(const std::string& name) const {
        Calls calls;
        std::istringstream in(test_support::readFileIfExists(log(name)).value_or(""));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> arguments;
            // Each record is a count line followed by that many bracketed lines, whose brackets
            // are stripped; a missing log means no calls.
            for (int n = std::stoi(line); n > 0 && std::getline(in, line); --n) {
                arguments.push_back(line.substr(1, line.size() - 2));
            }
            calls.push_back(arguments);
        }
        return calls;
    }

    // The actions (second argument) a handler was called with, in order.
    std::vector<std::string> actions(const std::string& name) const {
        std::vector<std::string> actions;
        for (const auto& call : calls(name)) {
            // Index 0 is the repository path, so the action is the second argument.
            actions.push_back(call.size() > 1 ? call[1] : "");
        }
        return actions;
    }

    std::vector<std::string> errorTexts() const {
        std::vector<std::string> texts;
        for (const auto& error : errors) {
            texts.push_back(error->what());
        }
        return texts;
    }
};

// What a handler's log holds when it was asked for its features and nothing more.
const std::vector<std::string> kOnlyFeatures = {"features"};

TEST(Handlers, AttachUsesTheRestartDirectoryOfTheRepository) {
    HandlerErrors errors;
    Handlers handlers(fs::path(), &errors);
    EXPECT_TRUE(handlers.directory().empty());
    // A trailing slash gives the same restart folder.
    for (const char* repository : {"/srv/repo", "/srv/repo/"}) {
        handlers.attachDirectory(repository);
        EXPECT_EQ(handlers.directory(), fs::path("/srv/repo/restart"));
    }
}

TEST(Handlers, EmptyHandlerDirectoryDoesNothing) {
    Bench bench;
    // With no entries in restart, notifications run nothing, queries return empty answers, and
    // nothing is collected.
    bench.handlers.onInstall("1.0", "panel", "0.9");
    bench.handlers.onRemove("1.0", "panel", "i");
    bench.handlers.onReschedule("1.0", "2030-01-01");
    EXPECT_TRUE(bench.handlers.products().empty());
    EXPECT_EQ(bench.handlers.instanceData("i"), "");
    EXPECT_EQ(bench.handlers.newInstance("panel"), "");
    EXPECT_TRUE(bench.errors.empty());
}

// The repository change is made by then; the caller learns that no product
// could be told.
TEST(Handlers, MissingHandlerDirectoryFailsTheOperation) {
    Bench bench;
    // A missing restart folder throws filesystem_error from notifications and queries alike
    // instead of being collected in errors.
    fs::remove(bench.restart);
    EXPECT_THROW(bench.handlers.onInstall("1.0", "panel", ""), fs::filesystem_error);
    EXPECT_THROW(bench.handlers.products(), fs::filesystem_error);
    EXPECT_THROW(bench.handlers.newInstance("panel"), fs::filesystem_error);
    EXPECT_TRUE(bench.errors.empty());
}

TEST(Handlers, NotificationsPassTheEventAsArguments) {
    struct Case {
        std::function<void(Handlers&)> notify;
        std::vector<std::string> expected;  // after the program and the repository
    };
    const std::vector<Case> cases = {
        {[](Handlers& h) { h.onInstall("K1.2", "panel", ""); },
         {"install", "--id", "K1.2", "--product", "panel"}},
        {[](Handlers& h) { h.onInstall("K1.3", "Panel & Co (x)", "K1.2"); },
         {"install", "--id", "K1.3", "--product", "Panel & Co (x)", "--replace", "K1.2"}},
        {[](Handlers& h) { h.onRemove("A.1", "addon", ""); },
         {"remove", "--id", "A.1", "--product", "addon"}},
        {[](Handlers& h) { h.onRemove("A.1", "addon", "inst \"7\""); },
         {"remove", "--id", "A.1", "--product", "addon", "--instanceid", "inst \"7\""}},
        {[](Handlers& h) { h.onReschedule("A.1", "2030-01-02 03:04:05"); },
         {"reschedule", "--id", "A.1", "--update-time", "2030-01-02 03:04:05"}},
    };
    for (const Case& c : cases) {
        Bench bench;
        bench.addHandler("h");
        c.notify(bench.handlers);
        // The repository path comes first, before the event's own arguments.
        std::vector<std::string> expected = {bench.repository.string()};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(bench.calls("h"), Calls{expected});
        EXPECT_TRUE(bench.errors.empty());
    }
}

TEST(Handlers, InstallWithoutReplacedKeyPassesExactlySixArguments) {
    Bench bench;
    bench.addHandler("h");
    // An empty replaced key leaves out --replace entirely rather than passing an empty value:
    // repository, install and two pairs make six.
    bench.handlers.onInstall("K1.2", "panel", "");
    ASSERT_EQ(bench.calls("h").size(), 1u);
    EXPECT_EQ(bench.calls("h")[0].size(), 6u);
}

// Every kind of failure is collected with its status, and the handlers
// after it still run.
TEST(Handlers, FailingHandlersAreCollectedAndTheOthersRun) {
    Bench bench;
    bench.addHandler("good");
    // Six failing entries: a non-zero exit, a kill by signal, a flood of output, a file without
    // execute permission, a subdirectory and a dangling link.
    fs::path exit2 = bench.addHandler("exit2", {{"install", "bad\n"}}, "exit 2");
    bench.addHandler("killed", {}, "kill -KILL $$");
    bench.addHandler("flood", {}, "head -c 3000000 /dev/zero; exit 0");
    bench.scratch.writeFile("repo/restart/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    fs::create_directories(bench.restart / "subdirectory");
    fs::create_symlink(bench.scratch / "nowhere", bench.restart / "missing");

    bench.handlers.onInstall("K1.2", "panel", "");

    EXPECT_EQ(bench.calls("good").size(), 1u);
    std::multiset<int> statuses;
    for (const auto& error : bench.errors) {
        auto failure = std::dynamic_pointer_cast<run::ExecFailed>(error);
        ASSERT_NE(failure, nullptr) << error->what();
        statuses.insert(failure->exitCode);
    }
    // SIGKILL shows as 128 + 9; the file without execute permission and the subdirectory give 126,
    // the dangling link 127. The flood exits 0 after printing 3,000,000 bytes and is still
    // collected.
    EXPECT_EQ(statuses, (std::multiset<int>{2, 128 + 9, 0, 126, 126, 127}));

    std::vector<std::string> args = {
        "", bench.repository.string(), "install", "--id", "K1.2", "--product", "panel"};
    // An ExecFailed report is the command line and " failed", then the exit code and the output.
    std::string expected = run::commandLine(exit2, args) + " failed\nExit code: 2\nOutput: bad\n";
    std::vector<std::string> texts = bench.errorTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end());
}

// A run that cannot even start is kept as a plain runtime_error.
TEST(Handlers, StartFailureIsCollectedAsPlainRuntimeError) {
    Bench bench;
    bench.addHandler("h");
    // An id holding a NUL byte makes the start fail with EINVAL, so no exit code exists.
    bench.handlers.onInstall(std::string("K\0", 2), "panel", "");
    ASSERT_EQ(bench.errors.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<run::ExecFailed>(bench.errors.front()), nullptr);
    EXPECT_EQ(bench.errorTexts().front(),
              std::string("failed to execute event\nSystem error: ") + std::strerror(EINVAL));
}

TEST(Handlers, ProductsQueryFollowsTheDeclaredLevel) {
    struct Case {
        std::string features;
        std::vector<std::string> productsCall;  // empty: never asked
    };
    // With no declaration, and at levels 1 and -1, products is asked plainly; levels 0 and -2 keep
    // it from being asked; levels 2 and above ask with --version 2. An unterminated "products 2"
    // is ignored, leaving the default.
    const std::vector<Case> cases = {
        {"", {"products"}},
        {"products 0\n", {}},
        {"products 1\n", {"products"}},
        {"products -1\n", {"products"}},
        {"products -2\n", {}},
        {"products 2\n", {"products", "--version", "2"}},
        {"products 7\n", {"products", "--version", "2"}},
        {"install 1\nproducts 2", {"products"}},  // last line without a line feed
    };
    for (const Case& c : cases) {
        Bench bench;
        bench.addHandler("h", {{"features", c.features}, {"products", "name\tvalue\n"}});
        ProductMap products = bench.handlers.products();
        Calls expected = {{bench.repository.string(), "features"}};
        if (!c.productsCall.empty()) {
            expected.push_back({bench.repository.string()});
            auto& call = expected.back();
            call.insert(call.end(), c.productsCall.begin(), c.productsCall.end());
        }
        EXPECT_EQ(bench.calls("h"), expected) << "features: " << c.features;
        // The script answers products with one line, so the map is empty exactly when products was
        // not asked.
        EXPECT_EQ(products.empty(), c.productsCall.empty()) << "features: " << c.features;
        EXPECT_TRUE(bench.errors.empty());
    }
}

TEST(Handlers, ProductsCollectsAllHandlersAndKeepsWhatParsed) {
    Bench bench;
    // The garbage line stops b's parse: "other" before it is kept, "after" is dropped, the
    // remainder is collected as one error, and a's answer is merged as well.
    bench.addHandler("a", {{"products", "name\tA\nonly-a\t1\tgroup\n"}});
    bench.addHandler("b", {{"products", "other\tB\ngarbage\nafter\tx\n"}});
    ProductMap products = bench.handlers.products();
    ASSERT_EQ(products.count(""), 1u);
    EXPECT_EQ(products[""].at("other"), "B");
    EXPECT_EQ(products[""].count("after"), 0u);
    EXPECT_EQ(products["group"], (std::map<std::string, std::string>{{"only-a", "1"}}));
    EXPECT_EQ(bench.errorTexts(),
              (std::vector<std::string>{"Invalid output: garbage\nafter\tx\n"}));
}

TEST(Handlers, BadFeaturesAnswerIsCollectedAndAskedAgain) {
    Bench bench;
    bench.addHandler("twospaces", {{"features", "products 1 2\nx 1\n"}});
    // A malformed features answer is not cached: each query runs features again and collects a
    // plain runtime_error, not an ExecFailed.
    bench.handlers.products();
    bench.handlers.products();
    EXPECT_EQ(bench.actions("twospaces"), (std::vector<std::string>{"features", "features"}));
    ASSERT_EQ(bench.errors.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<run::ExecFailed>(bench.errors.front()), nullptr);
    EXPECT_EQ(bench.errorTexts()[0], "Invalid handler output: products 1 2\nx 1\n");
}

TEST(Handlers, FailingFeaturesRunIsCollectedByEveryQuery) {
    Bench bench;
    // Exits 9 whatever it is asked: each of the three queries runs features, collects the failure
    // and asks nothing more.
    bench.addHandler("broken", {}, "exit 9");
    EXPECT_TRUE(bench.handlers.products().empty());
    EXPECT_EQ(bench.handlers.instanceData("i"), "");
    EXPECT_EQ(bench.handlers.newInstance("p"), "");
    ASSERT_EQ(bench.errors.size(), 3u);
    for (const auto& error : bench.errors) {
        auto failure = std::dynamic_pointer_cast<run::ExecFailed>(error);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->exitCode, 9);
    }
    EXPECT_EQ(bench.actions("broken"), (std::vector<std::string>(3, "features")));
}

// The first answer is kept for the life of the object, even when the
// program is replaced on disk.
TEST(Handlers, FeatureAnswersAreCachedPerHandler) {
    Bench bench;
    bench.addHandler("h", {{"features", "products 2\nnew_instance 1\n"}});
    // The first featureLevel for a path runs features and keeps the result; the rewritten script
    // is not asked again.
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "products"), 2);
    bench.addHandler("h", {{"features", "products 0\n"}});
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "products"), 2);
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "new_instance"), 1);
    // Undeclared features fall back to defaults: install is 1, an unknown feature -1.
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "install"), 1);  // default
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "other"), -1);
    bench.handlers.products();
    // products() takes the level from the cache, so the log shows a single features call.
    EXPECT_EQ(bench.actions("h"), (std::vector<std::string>{"features", "products"}));
}

TEST(Handlers, DefaultLevelsWithoutDeclaration) {
    Bench bench;
    bench.addHandler("h");
    // Defaults when features prints nothing: the notifications and products at 1, the instance
    // queries and features itself at -1.
    const std::map<std::string, int> expected = {{"install", 1},       {"remove", 1},
                                                 {"reschedule", 1},    {"products", 1},
                                                 {"new_instance", -1}, {"aps_activation_data", -1},
                                                 {"features", -1}};
    for (const auto& feature : expected) {
        EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", feature.first), feature.second)
            << feature.first;
    }
    // All seven lookups share one features run.
    EXPECT_EQ(bench.actions("h"), kOnlyFeatures);
}

// Both instance queries go only to handlers that declare level 1 of them;
// the others are asked for their features and nothing else.
TEST(Handlers, InstanceQueriesAskOnlyLevelOneHandlers) {
    struct Case {
        const char* feature;
        std::function<std::string(Handlers&)> ask;
    };
    const std::vector<Case> cases = {
        {"aps_activation_data", [](Handlers& h) { return h.instanceData("inst-1"); }},
        {"new_instance", [](Handlers& h) { return h.newInstance("Panel X"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        const std::string feature = c.feature;
        Bench bench;
        // Each of the three would answer "wrong", which would show in the result if it were asked.
        bench.addHandler("undeclared", {{feature, "wrong\n"}});
        bench.addHandler("level2", {{"features", feature + " 2\n"}, {feature, "wrong\n"}});
        bench.addHandler("level0", {{"features", feature + " 0\n"}, {feature, "wrong\n"}});
        EXPECT_EQ(c.ask(bench.handlers), "");
        for (const std::string name : {"undeclared", "level2", "level0"}) {
            EXPECT_EQ(bench.actions(name), kOnlyFeatures) << name;
        }
        EXPECT_TRUE(bench.errors.empty());
    }
}

// An empty answer goes on to the next handler; the answer comes back as
// printed, line feeds included.
TEST(Handlers, InstanceDataSkipsEmptyAnswers) {
    // silent declares the feature but prints nothing, which counts as no answer.
    Bench bench;
    bench.addHandler("silent", {{"features", "aps_activation_data 1\n"}});
    bench.addHandler("answers", {{"features", "aps_activation_data 1\n"},
                                 {"aps_activation_data", "line1\nline2\n"}});
    EXPECT_EQ(bench.handlers.instanceData("inst-1"), "line1\nline2\n");
    EXPECT_EQ(bench.calls("answers").back(),
              (std::vector<std::string>{bench.repository.string(), "aps_activation_data",
                                        "--version", "1", "--instance", "inst-1"}));
    EXPECT_TRUE(bench.errors.empty());
}

TEST(Handlers, InstanceDataStopsAtTheFirstAnswer) {
    Bench bench;
    // Both handlers would answer, so either answer is accepted; the order entries are visited in
    // is not fixed.
    for (const std::string name : {"one", "two"}) {
        bench.addHandler(name,
                         {{"features", "aps_activation_data 1\n"}, {"aps_activation_data", name}});
    }
    std::string answer = bench.handlers.instanceData("i");
    ASSERT_TRUE(answer == "one" || answer == "two") << answer;
    std::string other = answer == "one" ? "two" : "one";
    // Features are asked as each handler is reached, so stopping at the first answer spares the
    // other even that.
    EXPECT_TRUE(bench.calls(other).empty());  // never visited, not even for features
}

TEST(Handlers, NewInstanceTakesExactlyOneLine) {
    struct Case {
        std::map<std::string, std::string> handlers;  // name -> new_instance output
        std::string answer;
        std::vector<std::string> errors;
    };
    // One line ended by a line feed is the answer, without its line feed. A word with no line feed
    // is no answer and no error. More than one line is collected as "Invalid output:" with the
    // whole output, and the next handler is tried.
    const std::vector<Case> cases = {
        {{{"h", "inst-42\n"}}, "inst-42", {}},
        {{{"h", "word"}}, "", {}},  // no line feed: no answer
        {{{"h", "a\nb\n"}}, "", {"Invalid output: a\nb\n"}},
        {{{"h", "a\nb"}}, "", {"Invalid output: a\nb"}},
        {{{"two", "a\nb\n"}, {"one", "good\n"}}, "good", {"Invalid output: a\nb\n"}},
        {{{"word", "word"}, {"one", "good\n"}}, "good", {}},
    };
    for (const Case& c : cases) {
        Bench bench;
        for (const auto& handler : c.handlers) {
            bench.addHandler(handler.first,
                             {{"features", "new_instance 1\n"}, {"new_instance", handler.second}});
        }
        EXPECT_EQ(bench.handlers.newInstance("panel"), c.answer);
        // With two handlers the good one may come first; the bad one then
        // is never asked.
        std::vector<std::string> errors = bench.errorTexts();
        // When the good handler is visited first the search stops before the bad one, so no error
        // is also accepted.
        EXPECT_TRUE(errors == c.errors || (c.handlers.size() > 1 && errors.empty()));
    }
}

TEST(Handlers, NewInstanceArguments) {
    Bench bench;
    bench.addHandler("h", {{"features", "new_instance 1\n"}, {"new_instance", "id\n"}});
    EXPECT_EQ(bench.handlers.newInstance("Panel X"), "id");
    // The product name with its space arrives as one argument after --version 1.
    EXPECT_EQ(bench.calls("h").back(),
              (std::vector<std::string>{bench.repository.string(), "new_instance", "--version", "1",
                                        "--product", "Panel X"}));
}

// Every kind of failure, whatever "Debug" says: collected, one Warning with
// the report in the system log and the debug log, one line on standard
// error; the handler after it still runs.
TEST(Handlers, EachFailureIsLoggedAndPrintedOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> store;  // values besides Debug = 0
        std::function<fs::path(Bench&)> add;
        std::function<void(Handlers&)> operate;
        std::string reason;     // what the standard-error line says after "failed"
        std::string logsStart;  // how the logged report starts, after the command line
    };
    // The operations under test: a notification and a query.
    auto install = [](Handlers& h) { h.onInstall("K1.2", "panel", ""); };
    auto products = [](Handlers& h) { h.products(); };
    const std::string cannotStart = " with exit code 126: The program could not be started: ";
    const std::vector<Case> cases = {
        {"exit 3",
         {},
         [](Bench& b) {
             return b.addHandler("exit3", {{"install", "bad\n"}}, "exit 3");
         },
         install,
         " with exit code 3",
         "\nExit code: 3\nOutput: bad\n"},
        {"not executable",
         {},
         [](Bench& b) {
             // Mode 0644: present but not executable, so the start fails with EACCES.
             return fs::path(b.scratch.writeFile("repo/restart/plain", "#!/bin/sh\n", 0644));
         },
         install,
         cannotStart + std::strerror(EACCES) + ".",
         "\nExit code: 126\nDebugging output: The program could not be started: "},
        {"dangling link",
         {},
         [](Bench& b) {
             // A link to a path that does not exist, giving 127 and ENOENT.
             fs::create_symlink(b.scratch / "nowhere", b.restart / "dangling");
             return b.restart / "dangling";
         },
         install,
         " with exit code 127: The program could not be started: " +
             std::string(std::strerror(ENOENT)) + ".",
         "\nExit code: 127\n"},
        {"killed by a signal",
         {},
         [](Bench& b) { return b.addHandler("killed", {}, "kill -KILL $$"); },
         install,
         " with exit code 137: The program was killed by signal 9 (Killed).",
         "\nExit code: 137\nDebugging output: The program was killed by signal 9"},
        {"invalid features answer",
         {},
         [](Bench& b) {
             // Its features answer gives one name two levels, so the features parse fails and the
             // error is plain, not an ExecFailed.
             return b.addHandler("talker", {{"features", "products 1 2\n"}});
         },
         products,
         ": Invalid handler output: products 1 2",
         ""},
        {"hanging, with HandlerTimeout = 1",
         {dwordValue("HandlerTimeout", 1)},
         [](Bench& b) { return b.addHandler("hangs", {}, "sleep 30"); },
         install,
         " with exit code 137: The program was still running after 1 s; it was killed with "
         "its process group.",
         "\nExit code: 137\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench;
        // Each case writes its own store, its values beside Debug = 0, and restarts logging.
        bench.logs.configure(c.store);
        const fs::path failing = c.add(bench);
        // A well-behaved handler beside the failing one shows that a failure does not stop the
        // walk.
        bench.addHandler("good");

        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        c.operate(bench.handlers);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const std::string stderrText = testing::internal::GetCapturedStderr();

        // With HandlerTimeout = 1 the sleep 30 is cut short; the ten-second bound shows that
        // without asking for precise timing.
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        EXPECT_FALSE(bench.calls("good").empty());
        ASSERT_EQ(bench.errors.size(), 1u);
        // Exactly one line on standard error, prefixed with the executable's name.
        EXPECT_EQ(stderrText,
                  executableName() + ": handler " + failing.string() + " failed" + c.reason + "\n");
        // The system log gets one Warning whose text is failureLogText of the collected error,
        // even with Debug at 0.
        const std::string logged = failureLogText(failing.string(), *bench.errors.front());
        EXPECT_EQ(bench.logs.events->reports, (std::vector<Logged>{{Warning, logged}}));
        // A plain error is logged under "Handler PATH failed:", a run report after its command
        // line and " failed".
        const std::string start = c.logsStart.empty()
                                      ? "Handler " + failing.string() + " failed: Invalid handler"
                                      : " failed" + c.logsStart;
        EXPECT_NE(logged.find(start), std::string::npos) << logged;
        // Only the first 60 characters of the report are looked for behind the "Warning: " prefix.
        EXPECT_NE(bench.logs.debugLog().find("Warning: " + logged.substr(0, 60)), std::string::npos)
            << bench.logs.debugLog();
    }
}

// Copies a package manager or an editor left next to a handler are never
// run, for notifications and queries alike, and each is logged at Info (so,
// as every Info message, only while Debug is on).
TEST(Handlers, LeftoverCopiesAreSkippedAndLoggedAtInfo) {
    const std::vector<std::string> leftovers = {"web.dpkg-old", "web.dpkg-new", "web.ucf-dist",
                                                "web.rpmsave", "web~"};
    // Skipping happens under both Debug settings; only the Info messages depend on it.
    for (uint32_t debug : {0u, 1u}) {
        SCOPED_TRACE("Debug=" + std::to_string(debug));
        Bench bench;
        bench.logs.configure({dwordValue("Debug", debug)});
        bench.addHandler("web");
        for (const std::string& name : leftovers) {
            // exit 1 means any run of a leftover would land in errors.
            bench.addHandler(name, {}, "exit 1");
        }
        bench.handlers.onInstall("K1.2", "panel", "");
        bench.handlers.products();

        // Only web runs: install, then features and products for the query.
        EXPECT_EQ(bench.actions("web"),
                  (std::vector<std::string>{"install", "features", "products"}));
        EXPECT_TRUE(bench.errors.empty());
        std::multiset<std::string> skipped;
        for (const Logged& logged : bench.logs.events->reports) {
            EXPECT_EQ(logged.level, Info) << logged;
            skipped.insert(logged.text);
        }
        std::multiset<std::string> expected;
        for (const std::string& name : leftovers) {
            EXPECT_TRUE(bench.calls(name).empty()) << name;
            const std::string text = "Handler directory entry " + (bench.restart / name).string() +
                                     " skipped: a copy left behind by a package manager or an "
                                     "editor";
            if (debug != 0) {
                // Each leftover is logged once per operation, the notification and the query; with
                // Debug 0 none of it reaches the system log.
                expected.insert({text, text});  // once for each operation
            }
        }
        EXPECT_EQ(skipped, expected);
    }
}

// A program that another user could have changed is run for no operation:
// each time it is met it is reported at Warning, whatever Debug says, and on
// standard error, but it is no failure of a run (the error list stays empty).
TEST(Handlers, ProgramsAnotherUserCouldChangeAreSkippedAndReported) {
    Bench bench;
    bench.addHandler("web");
    const fs::path shared = bench.addHandler("shared", {}, "exit 1");
    // Group write permission on shared is enough to refuse it.
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                fs::perms::others_exe);
    const fs::path elsewhere = bench.scratch.makeDirectory("open");
    // A folder every user may write, holding the program that "linked" points to.
    fs::permissions(elsewhere, fs::perms::all_all);
    bench.scratch.writeScript("open/program", "exit 1");
    fs::create_symlink(elsewhere / "program", bench.restart / "linked");

    testing::internal::CaptureStderr();
    bench.handlers.onInstall("K1.2", "panel", "");
    bench.handlers.products();
    const std::string stderrText = testing::internal::GetCapturedStderr();

    EXPECT_EQ(bench.actions("web"), (std::vector<std::string>{"install", "features", "products"}));
    EXPECT_TRUE(bench.calls("shared").empty());
    EXPECT_TRUE(bench.errors.empty());
    const std::map<fs::path, std::string> reasons = {
        {shared, shared.string() + " can be written by its group"},
        {bench.restart / "linked",
         "the folder " + elsewhere.string() + " can be written by every user"},
    };
    std::multiset<std::string> lines;
    std::multiset<Logged> logged(bench.logs.events->reports.begin(),
                                 bench.logs.events->reports.end());
    std::multiset<std::string> expectedLines;
    std::multiset<Logged> expectedLogged;
    for (const auto& reason : reasons) {
        // Two operations, so each refused entry gives two lines and two Warnings.
        for (int operation = 0; operation < 2; ++operation) {
            expectedLines.insert(executableName() + ": handler " + reason.first.string() +
                                 " not run: " + reason.second + "\n");
            expectedLogged.insert(
                {Warning, "Handler " + reason.first.string() + " not run: " + reason.second});
        }
    }
    // Compared as multisets, since the order entries are visited in is not fixed.
    for (const std::string& line : test_support::lines(stderrText)) {
        lines.insert(line + "\n");
    }
    EXPECT_EQ(lines, expectedLines) << stderrText;
    EXPECT_EQ(logged, expectedLogged);
    EXPECT_NE(bench.logs.debugLog().find("Warning: Handler " + shared.string() + " not run: "),
              std::string::npos);
}

// A store value of the wrong type must not keep the products from being told.
TEST(Handlers, HandlerTimeoutThatCannotBeReadMeansNoLimit) {
    Bench bench;
    // A text value where a number is expected: the timeout is ignored, the two-second sleep
    // finishes, and the sink's first message is a Warning.
    bench.logs.configure({test_support::textValue("HandlerTimeout", "1")});
    bench.addHandler("slowish", {}, "sleep 2");
    bench.handlers.onInstall("K1.2", "panel", "");
    EXPECT_TRUE(bench.errors.empty());
    EXPECT_EQ(bench.actions("slowish"), std::vector<std::string>{"install"});
    ASSERT_FALSE(bench.logs.sink->messages.empty());
    EXPECT_EQ(bench.logs.sink->messages.front(),
              (Logged{Warning,
                      "HandlerTimeout cannot be read (RegGetValue invalid type of "
                      "'HandlerTimeout); handlers run without a time limit"}));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
