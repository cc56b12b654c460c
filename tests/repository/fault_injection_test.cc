// Fails every file operation of an install or a removal in turn: for each
// class of call (open, read, write, fsync, rename, unlink, mkdir, stat) and
// N = 1, 2, ... until the command runs through, the Nth call of the class
// fails with EIO, and again with ENOSPC. The next command is part of the
// check: the repository is opened again without faults (which finishes or
// undoes a change the failed command left), and only then must it be byte
// for byte as before, or equal to what the fault-free command leaves
// (fault_scenarios.h says how runs are compared), with a registry.xml that
// reads back; a command that reports success must have made its change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <set>

#include "repository/fault_scenarios.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;
using test_support::CallClass;
using test_support::Fault;
using test_support::RecordedCall;
using test_support::SystemCallFaults;

const char kSilent[] = "success without the change";
const char kUnreadable[] = "registry.xml unreadable";

// The faults after which the repository, once the next command has opened
// it, is neither as it was nor as the command leaves it (or the command said
// it succeeded though it changed nothing). The test fails when this list and
// what happens differ, either way. Empty: the change record lets the next
// command finish or undo whatever a failed call interrupted, and a file that
// cannot be read or looked at fails the command instead of passing for a
// missing one. An entry added here needs its reason.
struct KnownOutcome {
    const char* scenario;
    const char* call;  // as describeInjected() names it
    const char* outcome;
    const char* reason;
};

const std::vector<KnownOutcome> kKnownOutcomes = {};

// The injected call, named by class and repository-relative path, with "#k"
// when it was the kth call of that very description.
std::string describeInjected(const SystemCallFaults& faults, const std::string& repository,
                             const FileNames& names) {
    auto describe = [&](const RecordedCall& call) {
        std::string text = std::string(test_support::nameOf(call.kind)) + " " +
                           repositoryRelative(repository, call.path, names);
        if (call.kind == CallClass::Rename) {
            text += " -> " + repositoryRelative(repository, call.target, names);
        }
        return text;
    };
    int occurrence = 0;
    std::string description;
    for (const RecordedCall& call : faults.calls()) {
        if (call.injected) {
            description = describe(call);
            for (const RecordedCall& earlier : faults.calls()) {
                if (&earlier == &call) {
                    break;
                }
                occurrence += describe(earlier) == description;
            }
            break;
        }
    }
    return occurrence == 0 ? description : description + " #" + std::to_string(occurrence + 1);
}

const char* errorName(int error) {
    return error == EIO ? "EIO" : error == ENOSPC ? "ENOSPC" : "?";
}

const char kNextOpenFails[] = "the next opening fails";

struct Outcome {
    bool fired = false;
    std::string call;
    std::string error;      // what the command threw, empty when it succeeded
    std::string nextError;  // what the next opening threw
    Tree tree;              // after the next opening
};

// Runs the scenario's command in `directory`, which is first made to hold
// `before`.
Outcome runCommand(const Scenario& scenario, const std::string& directory, const Tree& before,
                   const std::optional<Fault>& fault,
                   std::size_t (*counts)[test_support::kCallClassCount] = nullptr) {
    restoreTree(before, directory);
    Outcome outcome;
    {
        Repository repository(directory, true);
        std::optional<SystemCallFaults> faults;
        if (fault) {
            faults.emplace(*fault);
        } else {
            faults.emplace();
        }
        try {
            scenario.command(repository);
        } catch (const std::exception& error) {
            outcome.error = error.what();
            if (outcome.error.empty()) {
                outcome.error = "(empty message)";
            }
        }
        outcome.fired = faults->injected().has_value();
        if (outcome.fired) {
            outcome.call =
                describeInjected(*faults, directory, fileNamesOf(before.at("registry.xml")));
        }
        if (counts != nullptr) {
            for (CallClass kind : test_support::kCallClasses) {
                (*counts)[static_cast<int>(kind)] = faults->count(kind);
            }
        }
    }
    try {
        Repository next(directory, true);
    } catch (const std::exception& error) {
        outcome.nextError = error.what();
    }
    outcome.tree = snapshotTree(directory);
    return outcome;
}

bool registryReadsBack(const Tree& tree) {
    const auto registry = tree.find("registry.xml");
    if (registry == tree.end()) {
        return false;
    }
    try {
        parseRegistry(registry->second, "registry.xml");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// One state for every scenario: building it takes longer than a scenario.
const Tree& startingStateOnce() {
    static const Tree before = startingState();
    return before;
}

class RepositoryFaultInjection : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RepositoryFaultInjection, EveryFailedCallLeavesTheRepositoryAsBeforeOrChanged) {
    const Scenario& scenario = scenarios()[GetParam()];
    const bool trace = std::getenv("CORVENT_FAULT_TRACE") != nullptr;
    const Tree& before = startingStateOnce();
    ASSERT_EQ(registryProblem(before), "");
    const ScratchDirectory dir;
    std::size_t counts[test_support::kCallClassCount] = {};
    const Outcome reference = runCommand(scenario, dir.path(), before, std::nullopt, &counts);
    ASSERT_EQ(reference.error, "");
    ASSERT_EQ(reference.nextError, "");
    ASSERT_NE(reference.tree, before);
    ASSERT_EQ(registryProblem(reference.tree), "");
    const DrawnValues drawn{scenario.drawnKey, removeTimesOf(before)};
    const Tree changed = canonicalTree(reference.tree, drawn);
    // A second fault-free run draws other names and times; the comparison
    // must not take them for a change.
    ASSERT_EQ(canonicalTree(runCommand(scenario, dir.path(), before, std::nullopt).tree, drawn),
              changed);

    std::set<std::string> observed;
    std::size_t runs = 0;
    for (CallClass kind : test_support::kCallClasses) {
        for (int error : {EIO, ENOSPC}) {
            std::size_t n = 1;
            for (;; ++n) {
                const Outcome run = runCommand(scenario, dir.path(), before, Fault{kind, n, error});
                ++runs;
                if (!run.fired) {
                    EXPECT_EQ(run.error, "");
                    EXPECT_EQ(canonicalTree(run.tree, drawn), changed);
                    break;
                }
                const RunState state = classify(run.tree, before, reference.tree, drawn);
                std::vector<std::string> bad;
                if (state != RunState::kUnchanged && state != RunState::kChanged) {
                    bad.push_back(nameOf(state));
                }
                if (state == RunState::kUnchanged && run.error.empty()) {
                    bad.push_back(kSilent);
                }
                if (!registryReadsBack(run.tree)) {
                    bad.push_back(kUnreadable);
                }
                if (!run.nextError.empty()) {
                    bad.push_back(kNextOpenFails);
                }
                for (const std::string& what : bad) {
                    observed.insert(run.call + " | " + what + " | " + errorName(error));
                }
                if (trace) {
                    std::cout << scenario.name << " | " << test_support::nameOf(kind) << " " << n
                              << " " << errorName(error) << " | " << run.call << " | "
                              << nameOf(state) << " | "
                              << (run.error.empty() ? "(success)" : run.error)
                              << (run.nextError.empty() ? "" : " | next: " + run.nextError);
                    if (!bad.empty()) {
                        const Tree now = canonicalTree(run.tree, drawn);
                        std::cout << " | " << registryProblem(run.tree) << " | vs before:"
                                  << treeDifference(canonicalTree(before, drawn), now)
                                  << " | vs after:" << treeDifference(changed, now)
                                  << "\n--- registry.xml after the fault-free run\n"
                                  << changed.at("registry.xml") << "--- registry.xml now\n"
                                  << now.at("registry.xml");
                    }
                    std::cout << "\n";
                }
                ASSERT_LT(n, 500u) << "the command never got through";
            }
            EXPECT_EQ(n - 1, counts[static_cast<int>(kind)])
                << test_support::nameOf(kind)
                << ": the runs did not make the fault-free run's calls of this class";
        }
    }
    std::set<std::string> expected;
    for (const KnownOutcome& known : kKnownOutcomes) {
        if (known.scenario == std::string(scenario.name)) {
            for (int error : {EIO, ENOSPC}) {
                expected.insert(std::string(known.call) + " | " + known.outcome + " | " +
                                errorName(error));
            }
        }
    }
    EXPECT_EQ(std::vector<std::string>(observed.begin(), observed.end()),
              std::vector<std::string>(expected.begin(), expected.end()))
        << "after " << runs << " runs; CORVENT_FAULT_TRACE=1 shows each";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RepositoryFaultInjection,
                         ::testing::Range<std::size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = scenarios()[info.param].name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A known outcome of a scenario that does not exist would never be compared.
TEST(RepositoryFaultInjectionList, NamesOnlyScenariosThatExist) {
    for (const KnownOutcome& known : kKnownOutcomes) {
        EXPECT_TRUE(std::any_of(scenarios().begin(), scenarios().end(), [&](const Scenario& s) {
            return known.scenario == std::string(s.name);
        })) << known.scenario;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
