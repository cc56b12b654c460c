#include "handlers/handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/exec.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

namespace fs = boost::filesystem;
using Calls = std::vector<std::vector<std::string>>;
using test_support::ScratchDirectory;

// A repository directory with a "restart" directory, a Handlers attached to
// it and helpers to put handler scripts there. Each script logs every call
// (its argument count, then each argument) to a log of its own and answers
// the action word ($2) from a table.
struct Bench {
    ScratchDirectory scratch;
    fs::path repository = scratch / "repo";
    fs::path restart = repository / "restart";
    HandlerErrors errors;
    Handlers handlers{fs::path(), &errors};

    Bench() {
        fs::create_directories(restart);
        handlers.attachDirectory(repository.string());
    }

    std::string log(const std::string& name) const { return scratch / (name + ".log"); }

    // `answers`: action word -> text printed (no single quotes in it).
    fs::path addHandler(const std::string& name,
                        const std::map<std::string, std::string>& answers = {},
                        const std::string& tail = "exit 0") const {
        std::string body = "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> '" +
                           log(name) + "'\ncase \"$2\" in\n";
        for (const auto& answer : answers) {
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

const std::vector<std::string> kOnlyFeatures = {"features"};

TEST(Handlers, AttachUsesTheRestartDirectoryOfTheRepository) {
    HandlerErrors errors;
    Handlers handlers(fs::path(), &errors);
    EXPECT_TRUE(handlers.directory().empty());
    for (const char* repository : {"/srv/repo", "/srv/repo/"}) {
        handlers.attachDirectory(repository);
        EXPECT_EQ(handlers.directory(), fs::path("/srv/repo/restart"));
    }
}

TEST(Handlers, EmptyHandlerDirectoryDoesNothing) {
    Bench bench;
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
        std::vector<std::string> expected = {bench.repository.string()};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(bench.calls("h"), Calls{expected});
        EXPECT_TRUE(bench.errors.empty());
    }
}

TEST(Handlers, InstallWithoutReplacedKeyPassesExactlySixArguments) {
    Bench bench;
    bench.addHandler("h");
    bench.handlers.onInstall("K1.2", "panel", "");
    ASSERT_EQ(bench.calls("h").size(), 1u);
    EXPECT_EQ(bench.calls("h")[0].size(), 6u);
}

// Every kind of failure is collected with its status, and the handlers
// after it still run.
TEST(Handlers, FailingHandlersAreCollectedAndTheOthersRun) {
    Bench bench;
    bench.addHandler("good");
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
    EXPECT_EQ(statuses, (std::multiset<int>{2, 128 + 9, 0, 126, 126, 127}));

    std::vector<std::string> args = {
        "", bench.repository.string(), "install", "--id", "K1.2", "--product", "panel"};
    std::string expected = run::commandLine(exit2, args) + " failed\nExit code: 2\nOutput: bad\n";
    std::vector<std::string> texts = bench.errorTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end());
}

// A run that cannot even start is kept as a plain runtime_error.
TEST(Handlers, StartFailureIsCollectedAsPlainRuntimeError) {
    Bench bench;
    bench.addHandler("h");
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
        EXPECT_EQ(products.empty(), c.productsCall.empty()) << "features: " << c.features;
        EXPECT_TRUE(bench.errors.empty());
    }
}

TEST(Handlers, ProductsCollectsAllHandlersAndKeepsWhatParsed) {
    Bench bench;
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
    bench.handlers.products();
    bench.handlers.products();
    EXPECT_EQ(bench.actions("twospaces"), (std::vector<std::string>{"features", "features"}));
    ASSERT_EQ(bench.errors.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<run::ExecFailed>(bench.errors.front()), nullptr);
    EXPECT_EQ(bench.errorTexts()[0], "Invalid handler output: products 1 2\nx 1\n");
}

TEST(Handlers, FailingFeaturesRunIsCollectedByEveryQuery) {
    Bench bench;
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
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "products"), 2);
    bench.addHandler("h", {{"features", "products 0\n"}});
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "products"), 2);
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "new_instance"), 1);
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "install"), 1);  // default
    EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", "other"), -1);
    bench.handlers.products();
    EXPECT_EQ(bench.actions("h"), (std::vector<std::string>{"features", "products"}));
}

TEST(Handlers, DefaultLevelsWithoutDeclaration) {
    Bench bench;
    bench.addHandler("h");
    const std::map<std::string, int> expected = {{"install", 1},       {"remove", 1},
                                                 {"reschedule", 1},    {"products", 1},
                                                 {"new_instance", -1}, {"aps_activation_data", -1},
                                                 {"features", -1}};
    for (const auto& feature : expected) {
        EXPECT_EQ(bench.handlers.featureLevel(bench.restart / "h", feature.first), feature.second)
            << feature.first;
    }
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
    for (const std::string name : {"one", "two"}) {
        bench.addHandler(name,
                         {{"features", "aps_activation_data 1\n"}, {"aps_activation_data", name}});
    }
    std::string answer = bench.handlers.instanceData("i");
    ASSERT_TRUE(answer == "one" || answer == "two") << answer;
    std::string other = answer == "one" ? "two" : "one";
    EXPECT_TRUE(bench.calls(other).empty());  // never visited, not even for features
}

TEST(Handlers, NewInstanceTakesExactlyOneLine) {
    struct Case {
        std::map<std::string, std::string> handlers;  // name -> new_instance output
        std::string answer;
        std::vector<std::string> errors;
    };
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
        EXPECT_TRUE(errors == c.errors || (c.handlers.size() > 1 && errors.empty()));
    }
}

TEST(Handlers, NewInstanceArguments) {
    Bench bench;
    bench.addHandler("h", {{"features", "new_instance 1\n"}, {"new_instance", "id\n"}});
    EXPECT_EQ(bench.handlers.newInstance("Panel X"), "id");
    EXPECT_EQ(bench.calls("h").back(),
              (std::vector<std::string>{bench.repository.string(), "new_instance", "--version", "1",
                                        "--product", "Panel X"}));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
