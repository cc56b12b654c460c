// Ends every install and removal of fault_scenarios.h before each of its file
// operations, and checks what the next command finds.
//
// For each scenario and each cut point N = 1, 2, ... over every call the
// command makes through file_io (opening the repository included), a child
// process runs the command and stops right before its Nth call, in one of
// two ways:
//   - kill: the child just ends, as after SIGKILL: everything it wrote stays;
//   - power loss: the child first turns the tree into what a power loss there
//     would leave (tests/support/power_loss.h: what was not synced is lost).
// The last point of each sweep is the command's end (for the power-loss
// model: a power loss right after the command ended).
//
// The parent then runs the next commands on two copies of what is left, in
// both orders: a reading command (opening the repository, which may
// recover, and listing its keys) and then a writing one (an install of an
// unrelated key), and the other way round; and after both, one more opening.
// The checks of kChecks hold after every command; on top, the reading
// command that comes first finds the state before or the state after the
// change (leftover temporary files aside), both orders agree, and the last
// opening changes nothing.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "repository/fault_scenarios.h"
#include "support/power_loss.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;
using test_support::CallClass;
using test_support::PowerLossRecorder;
using test_support::RecordedCall;
using test_support::SystemCallFaults;

// The unrelated key the writing command installs.
const std::string kNextId = "NXT.00000010.0001";
const char kNextProduct[] = "nexa-win";

enum class Cut { kKill, kPowerLoss };

const char* nameOf(Cut cut) {
    return cut == Cut::kKill ? "kill" : "power loss";
}

// ------------------------------------------------------------ the child

// Exit statuses of the child.
const int kCutStatus = 137;  // stopped at the cut
const int kEndStatus = 0;    // ran to its end
const int kThrewStatus = 3;  // the command threw
const int kModelStatus = 4;  // the power-loss tree could not be written

struct ChildRun {
    int status = -1;     // exit status, or -1 when it did not exit
    std::string report;  // what the child wrote to the pipe
};

void tell(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// Runs the scenario (opening the repository included) in a child that stops
// before its call number `cut` (counted over all calls through file_io from
// 1), or at its end when it makes fewer calls. The child reports the class of
// the call it stopped before ("cut <class>") or "end".
ChildRun runChild(const Scenario& scenario, const std::string& directory, const Tree& before,
                  Cut model, std::size_t cut) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(pipe[0]);
        std::size_t calls = 0;
        std::unique_ptr<PowerLossRecorder> recorder;
        auto lose = [&](const char* where) {
            if (recorder) {
                try {
                    test_support::writeTree(directory, recorder->model().survivingTree());
                } catch (const std::exception& error) {
                    tell(pipe[1], std::string(" model failed ") + where + ": " + error.what());
                    ::_exit(kModelStatus);
                }
            }
        };
        auto stop = [&](CallClass kind) {
            if (++calls == cut) {
                tell(pipe[1], std::string("cut ") + test_support::nameOf(kind));
                lose("at the cut");
                ::_exit(kCutStatus);
            }
        };
        try {
            std::unique_ptr<SystemCallFaults> faults;
            if (model == Cut::kPowerLoss) {
                recorder = std::make_unique<PowerLossRecorder>(directory, before, stop);
            } else {
                faults = std::make_unique<SystemCallFaults>();
                faults->setHooks(stop, nullptr);
            }
            Repository repository(directory, true);
            scenario.command(repository);
            tell(pipe[1], "end");
            lose("at the end");
        } catch (const std::exception& error) {
            tell(pipe[1], std::string("threw ") + error.what());
            ::_exit(kThrewStatus);
        }
        ::_exit(kEndStatus);
    }
    ::close(pipe[1]);
    ChildRun run;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        run.report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// ------------------------------------------------------------ the commands after the cut

// What one command saw, and what it left.
struct Sight {
    std::string error;  // what the command threw; empty when it ran through
    std::set<std::string> ids;
    std::map<std::string, int> singleProducts;  // product -> keys without `multiple`
    Tree tree;
    bool afterWriter = false;  // a writing command ran on this copy before or now
};

// The commands after the cut run on the real file system, with the syncs
// recorded instead of made: durability is the model's business, not theirs.
Sight runNext(const std::string& directory, bool write, bool afterWriter) {
    Sight sight;
    sight.afterWriter = afterWriter || write;
    {
        SystemCallFaults quiet;
        try {
            Repository repository(directory, true);
            if (write) {
                repository.install(propertyKey(kNextId, kNextProduct), true, "");
            }
            for (const std::shared_ptr<Key>& key : repository.keys()) {
                sight.ids.insert(key->keyId());
                if (!key->multiple) {
                    ++sight.singleProducts[key->productName];
                }
            }
        } catch (const std::exception& error) {
            sight.error = error.what();
            if (sight.error.empty()) {
                sight.error = "(empty message)";
            }
        }
    }
    sight.tree = snapshotTree(directory);
    return sight;
}

// ------------------------------------------------------------ what is known of a scenario

struct Reference {
    Tree before;
    Tree after;  // as the command leaves it when nothing stops it
    DrawnValues drawn;
    std::set<std::string> beforeIds;
    std::set<std::string> afterIds;
    std::map<std::string, std::string> documents;  // key ID -> its file, before
    std::set<std::string> backedUp;                // keys the command takes out into "backup"
    std::vector<std::string> calls;                // each call of the command, described
    std::vector<CallClass> kinds;
};

std::optional<XmlRpcValue> registryOf(const Tree& tree) {
    const auto text = tree.find("registry.xml");
    if (text == tree.end()) {
        return std::nullopt;
    }
    try {
        return parseRegistry(text->second, "registry.xml");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first history record of `id`, if any.
std::optional<XmlRpcValue> historyRecordOf(const XmlRpcValue& root, const std::string& id) {
    const XmlRpcValue history = root.member("history");
    for (std::size_t i = 0; history && i < history.itemCount(); ++i) {
        if (stringOf(history.itemAt(i), "key_number") == id) {
            return history.itemAt(i);
        }
    }
    return std::nullopt;
}

std::set<std::string> filesIn(const Tree& tree, const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : tree) {
        const std::string& path = entry.first;
        if (path.compare(0, folder.size() + 1, folder + "/") == 0 && path.back() != '/' &&
            path.find('/', folder.size() + 1) == std::string::npos) {
            names.insert(path.substr(folder.size() + 1));
        }
    }
    return names;
}

// Temporary files of our own naming that a killed command may leave and the
// next writing command must remove.
bool isLeftover(const std::string& path) {
    static const std::regex leftover(
        "^(registry[A-Za-z0-9]{8}|lock/intent[A-Za-z0-9]{8}|instances/\\.instance[A-Za-z0-9]{8})$");
    return std::regex_match(path, leftover);
}

Tree withoutLeftovers(const Tree& tree) {
    Tree rest;
    for (const auto& entry : tree) {
        if (!isLeftover(entry.first)) {
            rest.insert(entry);
        }
    }
    return rest;
}

std::string describe(const RecordedCall& call, const std::string& repository,
                     const FileNames& names) {
    std::string text = std::string(test_support::nameOf(call.kind)) + " " +
                       repositoryRelative(repository, call.path, names);
    if (call.kind == CallClass::Rename) {
        text += " -> " + repositoryRelative(repository, call.target, names);
    }
    return text;
}

const Tree& startingStateOnce() {
    static const Tree before = startingState();
    return before;
}

Reference referenceOf(const Scenario& scenario) {
    Reference reference;
    reference.before = startingStateOnce();
    const ScratchDirectory dir("corvent-crash-reference");
    restoreTree(reference.before, dir.path());
    {
        SystemCallFaults record;
        Repository repository(dir.path(), true);
        scenario.command(repository);
        const FileNames names = fileNamesOf(reference.before.at("registry.xml"));
        for (const RecordedCall& call : record.calls()) {
            reference.calls.push_back(describe(call, dir.path(), names));
            reference.kinds.push_back(call.kind);
        }
    }
    reference.after = snapshotTree(dir.path());
    reference.drawn = {scenario.drawnKey, removeTimesOf(reference.before)};
    reference.beforeIds = activeIdsOf(reference.before);
    reference.afterIds = activeIdsOf(reference.after);
    const XmlRpcValue before = parseRegistry(reference.before.at("registry.xml"), "registry.xml");
    const XmlRpcValue active = before.member("active");
    for (std::size_t i = 0; i < active.memberCount(); ++i) {
        const auto entry = active.memberAt(i);
        reference.documents[entry.first] =
            reference.before.at("keys/" + stringOf(entry.second, "filename").value_or(""));
    }
    const XmlRpcValue after = parseRegistry(reference.after.at("registry.xml"), "registry.xml");
    for (const std::string& id : reference.beforeIds) {
        const std::optional<XmlRpcValue> record = historyRecordOf(after, id);
        if (reference.afterIds.count(id) == 0 && record && stringOf(*record, "filename")) {
            reference.backedUp.insert(id);
        }
    }
    return reference;
}

// ------------------------------------------------------------ the checks

// Each check says what is wrong with one command's sight ("" when nothing).
struct Check {
    const char* name;
    std::function<std::string(const Sight&, const Reference&)> problem;
};

std::string joined(const std::set<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : " ") + item;
    }
    return "{" + text + "}";
}

// The key IDs of the change in question: the writing command's own key
// taken away.
std::set<std::string> changeIds(const Sight& sight) {
    std::set<std::string> ids = sight.ids;
    if (sight.afterWriter) {
        ids.erase(kNextId);
    }
    return ids;
}

const Check kChecks[] = {
    {"the command runs", [](const Sight& s, const Reference&) { return s.error; }},
    {"registry.xml parses",
     [](const Sight& s, const Reference&) {
         return registryOf(s.tree) ? "" : "missing or unreadable";
     }},
    {"the installed keys are the set before or the set after",
     [](const Sight& s, const Reference& r) {
         const std::set<std::string> ids = changeIds(s);
         if (s.afterWriter && s.error.empty() && s.ids.count(kNextId) == 0) {
             return "the writing command's key is missing: " + joined(s.ids);
         }
         return ids == r.beforeIds || ids == r.afterIds ? "" : joined(ids);
     }},
    {"the registry names the keys the command saw",
     [](const Sight& s, const Reference&) -> std::string {
         if (!s.error.empty() || !registryOf(s.tree)) {
             return "";
         }
         const std::set<std::string> named = activeIdsOf(s.tree);
         return named == s.ids ? "" : joined(named) + " against " + joined(s.ids);
     }},
    {"no two keys of one single-instance product",
     [](const Sight& s, const Reference&) {
         std::string text;
         for (const auto& [product, count] : s.singleProducts) {
             if (count > 1) {
                 text += product + " has " + std::to_string(count) + " keys ";
             }
         }
         return text;
     }},
    {"every active entry has its file in keys",
     [](const Sight& s, const Reference&) {
         const std::optional<XmlRpcValue> root = registryOf(s.tree);
         std::string text;
         const XmlRpcValue active = root ? root->member("active") : XmlRpcValue();
         const std::set<std::string> files = filesIn(s.tree, "keys");
         for (std::size_t i = 0; active && i < active.memberCount(); ++i) {
             const auto entry = active.memberAt(i);
             if (files.count(stringOf(entry.second, "filename").value_or("")) == 0) {
                 text += entry.first + " ";
             }
         }
         return text;
     }},
    {"every file in keys has its active entry",
     [](const Sight& s, const Reference&) {
         const std::optional<XmlRpcValue> root = registryOf(s.tree);
         std::set<std::string> named;
         const XmlRpcValue active = root ? root->member("active") : XmlRpcValue();
         for (std::size_t i = 0; active && i < active.memberCount(); ++i) {
             named.insert(stringOf(active.memberAt(i).second, "filename").value_or(""));
         }
         std::string text;
         for (const std::string& file : filesIn(s.tree, "keys")) {
             if (named.count(file) == 0) {
                 text += maskDrawnName(file) + " ";
             }
         }
         return text;
     }},
    {"a key taken out has its history record, and its backup when kept",
     [](const Sight& s, const Reference& r) {
         const std::optional<XmlRpcValue> root = registryOf(s.tree);
         if (!root) {
             return std::string();
         }
         std::string text;
         const std::set<std::string> ids = changeIds(s);
         for (const std::string& id : r.beforeIds) {
             if (ids.count(id) != 0) {
                 continue;
             }
             const std::optional<XmlRpcValue> record = historyRecordOf(*root, id);
             if (!record) {
                 text += id + " has no history record ";
                 continue;
             }
             if (r.backedUp.count(id) == 0) {
                 continue;
             }
             const std::optional<std::string> file = stringOf(*record, "filename");
             const auto stored = file ? s.tree.find("backup/" + *file) : s.tree.end();
             if (stored == s.tree.end()) {
                 text += id + "'s record names no file in backup ";
             } else if (stored->second != r.documents.at(id)) {
                 text += id + "'s backup holds another document ";
             }
         }
         return text;
     }},
    {"after a writing command no leftover of our own naming",
     [](const Sight& s, const Reference&) {
         if (!s.afterWriter) {
             return std::string();
         }
         std::string text;
         for (const auto& entry : s.tree) {
             const std::string& path = entry.first;
             if (isLeftover(path) || (path.compare(0, 5, "lock/") == 0 && path != "lock/" &&
                                      path != "lock/repository")) {
                 text += maskDrawnNames(path) + " ";
             }
         }
         const std::optional<XmlRpcValue> root = registryOf(s.tree);
         std::set<std::string> recorded;
         const XmlRpcValue history = root ? root->member("history") : XmlRpcValue();
         for (std::size_t i = 0; history && i < history.itemCount(); ++i) {
             if (const auto file = stringOf(history.itemAt(i), "filename")) {
                 recorded.insert(*file);
             }
         }
         for (const std::string& file : filesIn(s.tree, "backup")) {
             if (recorded.count(file) == 0) {
                 text += "backup/" + maskDrawnName(file) + " (no history record) ";
             }
         }
         return text;
     }},
};

// ------------------------------------------------------------ one cut point

enum class Outcome { kBefore, kAfter, kBetween };

struct PointResult {
    Outcome outcome = Outcome::kBetween;
    // The check that failed, and what was wrong.
    std::vector<std::pair<std::string, std::string>> failures;
};

Outcome outcomeOf(const Sight& sight, const Reference& reference) {
    const std::set<std::string> ids = changeIds(sight);
    return ids == reference.beforeIds  ? Outcome::kBefore
           : ids == reference.afterIds ? Outcome::kAfter
                                       : Outcome::kBetween;
}

Tree canonicalWithNext(const Tree& tree, const std::set<std::string>& removeTimes) {
    return canonicalTree(tree, DrawnValues{kNextId, removeTimes});
}

std::set<std::string> removeTimesIn(const Tree& tree) {
    try {
        return removeTimesOf(tree);
    } catch (const std::exception&) {
        return {};
    }
}

// Judges `cutTree`, the tree a cut left, on copies of it in `readFirst` and
// `writeFirst`.
PointResult judge(const Reference& reference, const Tree& cutTree, const std::string& readFirst,
                  const std::string& writeFirst) {
    PointResult result;
    restoreTree(cutTree, readFirst);
    restoreTree(cutTree, writeFirst);

    const std::vector<std::pair<std::string, Sight>> sights = [&] {
        std::vector<std::pair<std::string, Sight>> all;
        all.emplace_back("read first: the read", runNext(readFirst, false, false));
        all.emplace_back("read first: the write", runNext(readFirst, true, false));
        all.emplace_back("read first: one more opening", runNext(readFirst, false, true));
        all.emplace_back("write first: the write", runNext(writeFirst, true, false));
        all.emplace_back("write first: the read", runNext(writeFirst, false, true));
        all.emplace_back("write first: one more opening", runNext(writeFirst, false, true));
        return all;
    }();
    // One failure per check: the commands after which it failed, and what
    // was wrong after the first of them.
    for (const Check& check : kChecks) {
        std::string where;
        std::string first;
        for (const auto& [label, sight] : sights) {
            const std::string problem = check.problem(sight, reference);
            if (!problem.empty()) {
                where += (where.empty() ? "" : ", ") + label;
                if (first.empty()) {
                    first = problem;
                }
            }
        }
        if (!where.empty()) {
            result.failures.emplace_back(check.name, "after " + where + ": " + first);
        }
    }
    const Sight& firstRead = sights[0].second;
    const Sight& readThenWrite = sights[1].second;
    const Sight& firstWrite = sights[3].second;
    result.outcome = outcomeOf(firstRead, reference);

    const RunState state = classify(withoutLeftovers(firstRead.tree), reference.before,
                                    reference.after, reference.drawn);
    if (state != RunState::kUnchanged && state != RunState::kChanged) {
        result.failures.emplace_back("the first reader finds the tree as before or as after",
                                     nameOf(state));
    }
    if (outcomeOf(firstWrite, reference) != result.outcome) {
        result.failures.emplace_back("the same outcome whichever command comes next",
                                     "the read finds " + joined(changeIds(firstRead)) +
                                         ", the write " + joined(changeIds(firstWrite)));
    }
    std::set<std::string> removeTimes = removeTimesIn(readThenWrite.tree);
    for (const std::string& time : removeTimesIn(firstWrite.tree)) {
        removeTimes.insert(time);
    }
    const Tree a = canonicalWithNext(readThenWrite.tree, removeTimes);
    const Tree b = canonicalWithNext(firstWrite.tree, removeTimes);
    if (a != b) {
        result.failures.emplace_back("the same tree whichever command comes next",
                                     "read-then-write against write:" + treeDifference(a, b));
    }
    for (std::size_t last : {std::size_t(2), std::size_t(5)}) {
        const Sight& previous = sights[last - 1].second;
        const Sight& again = sights[last].second;
        if (again.tree != previous.tree || again.ids != previous.ids) {
            result.failures.emplace_back(
                "one more opening changes nothing",
                sights[last].first + ":" + treeDifference(previous.tree, again.tree));
        }
    }
    return result;
}

// ------------------------------------------------------------ the sweep

struct Param {
    std::size_t scenario;
    Cut cut;
};

void PrintTo(const Param& param, std::ostream* out) {
    *out << nameOf(param.cut) << ", " << scenarios()[param.scenario].name;
}

class CrashPoints : public ::testing::TestWithParam<Param> {};

TEST_P(CrashPoints, TheNextCommandFindsTheStateBeforeOrAfter) {
    const Scenario& scenario = scenarios()[GetParam().scenario];
    const Cut cut = GetParam().cut;
    const Reference reference = referenceOf(scenario);
    ASSERT_EQ(registryProblem(reference.before), "");
    ASSERT_EQ(registryProblem(reference.after), "");
    ASSERT_NE(reference.beforeIds, reference.afterIds);

    const ScratchDirectory work("corvent-crash-points");
    const std::string cutDirectory = work / "cut";
    const std::string readFirst = work / "read-first";
    const std::string writeFirst = work / "write-first";
    for (const std::string& path : {cutDirectory, readFirst, writeFirst}) {
        test_support::makeDirectories(path);
    }

    std::size_t points = 0;
    std::map<Outcome, std::size_t> outcomes;
    std::size_t failedPoints = 0;
    std::map<std::string, std::size_t> failedChecks;
    std::vector<std::string> details;
    std::map<Tree, PointResult> judged;
    std::chrono::duration<double> childTime{0};
    std::chrono::duration<double> judgeTime{0};
    for (std::size_t n = 1;; ++n) {
        ASSERT_LT(n, 5000u) << "the command never reached its end";
        const auto started = std::chrono::steady_clock::now();
        restoreTree(reference.before, cutDirectory);
        const ChildRun child = runChild(scenario, cutDirectory, reference.before, cut, n);
        const auto childDone = std::chrono::steady_clock::now();
        childTime += childDone - started;
        ++points;
        const bool end = child.status == kEndStatus && child.report == "end";
        std::string where;
        if (end) {
            where = "at the end (after " + std::to_string(n - 1) + " calls)";
        } else if (child.status == kCutStatus && n <= reference.calls.size()) {
            where = "before call " + std::to_string(n) + " (" + reference.calls[n - 1] + ")";
            if (child.report !=
                std::string("cut ") + test_support::nameOf(reference.kinds[n - 1])) {
                ADD_FAILURE() << "the child's calls differ from the recorded run at call " << n
                              << ": " << child.report;
            }
        } else {
            ADD_FAILURE() << scenario.name << " (" << nameOf(cut) << ") point " << n
                          << ": the child exited " << child.status << ": " << child.report;
            break;
        }
        // Judging depends on nothing but the tree the cut left: a tree met
        // before, byte for byte, has its verdict already (many cuts come
        // before the command's first change).
        const Tree cutTree = snapshotTree(cutDirectory);
        auto known = judged.find(cutTree);
        if (known == judged.end()) {
            known = judged.emplace(cutTree, judge(reference, cutTree, readFirst, writeFirst)).first;
        }
        const PointResult& result = known->second;
        judgeTime += std::chrono::steady_clock::now() - childDone;
        ++outcomes[result.outcome];
        if (!result.failures.empty()) {
            ++failedPoints;
            std::set<std::string> checks;
            for (const auto& [check, detail] : result.failures) {
                checks.insert(check);
                if (details.size() < 40) {
                    details.push_back(where + ": " + check + " | " + detail);
                }
            }
            for (const std::string& check : checks) {
                ++failedChecks[check];
            }
        }
        if (end) {
            EXPECT_EQ(result.outcome, Outcome::kAfter) << "the command ran to its end";
            break;
        }
    }
    std::cout << "[crash points] " << scenario.name << ", " << nameOf(cut) << ": " << points
              << " points, before " << outcomes[Outcome::kBefore] << ", after "
              << outcomes[Outcome::kAfter] << ", in between " << outcomes[Outcome::kBetween]
              << ", points failing a check " << failedPoints << " (" << judged.size()
              << " distinct trees judged; " << childTime.count() << " s in the children, "
              << judgeTime.count() << " s judging)\n";
    for (const auto& [check, count] : failedChecks) {
        std::cout << "    " << count << " x " << check << "\n";
    }
    EXPECT_EQ(points, reference.calls.size() + 1) << "every call of the command is a cut point";
    std::string text;
    for (const std::string& detail : details) {
        text += "\n  " + detail;
    }
    EXPECT_EQ(failedPoints, 0u) << scenario.name << " (" << nameOf(cut) << "): " << failedPoints
                                << " of " << points
                                << " cut points fail a check; the first:" << text;
}

std::vector<Param> allParams() {
    std::vector<Param> params;
    for (Cut cut : {Cut::kKill, Cut::kPowerLoss}) {
        for (std::size_t i = 0; i < scenarios().size(); ++i) {
            params.push_back({i, cut});
        }
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashPoints, ::testing::ValuesIn(allParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             std::string name = std::string(nameOf(info.param.cut)) + "_" +
                                                scenarios()[info.param.scenario].name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace key
}  // namespace kelmar
