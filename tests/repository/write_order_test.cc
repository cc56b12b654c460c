// The order of writes, syncs and renames of an install and a removal, as
// recorded through file_io's system-call table:
//   - a file is synced after its last write and before any rename, since the
//     rename (of itself, or of the registry that names it) publishes it;
//   - a file created in place is published by registry.xml, so its directory
//     is synced before registry.xml is renamed into place;
//   - after a rename the directories of both names are synced before the
//     command ends, and after a deletion the directory it was in.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include "repository/fault_scenarios.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;
using test_support::CallClass;
using test_support::RecordedCall;
using test_support::SystemCallFaults;

// Where the current code breaks the rules above; the test fails when this
// list and what happens differ, either way.
struct KnownViolation {
    const char* scenario;
    const char* violation;
    const char* reason;
};

const KnownViolation kKnownViolations[] = {
    {"removal without backup", "unlink instances/MUL.0004.0001: instances never synced after it",
     "the instance file is deleted at once, outside the pending changes that sync after deleting"},
};

class OrderChecker {
  public:
    explicit OrderChecker(const std::string& repository) : repository_(repository) {}

    void check(const std::vector<RecordedCall>& calls) {
        for (const RecordedCall& call : calls) {
            if (!call.succeeded) {
                continue;
            }
            switch (call.kind) {
                case CallClass::Open:
                    if ((call.openFlags & O_EXCL) != 0) {
                        createdUnsynced_.insert(call.path);
                    }
                    break;
                case CallClass::Write:
                    dirty_.insert(call.path);
                    break;
                case CallClass::Fsync:
                    call.onDirectory() ? directorySynced(call.path) : fileSynced(call.path);
                    break;
                case CallClass::Rename:
                    renamed(call.path, call.target);
                    break;
                case CallClass::Unlink:
                    deleted(call.path);
                    break;
                default:
                    break;
            }
        }
        for (const PendingChange& pending : pendingChanges_) {
            for (const std::string& directory : pending.directories) {
                violation(pending.description + ": " + name(directory) + " never synced after it");
            }
        }
    }

    const std::set<std::string>& violations() const { return violations_; }
    int renames() const { return renames_; }
    int directorySyncs() const { return directorySyncs_; }

  private:
    // A rename or deletion whose directories are still to be synced.
    struct PendingChange {
        std::string description;
        std::set<std::string> directories;
    };

    std::string name(const std::string& path) const {
        return repositoryRelative(repository_, path);
    }

    void violation(const std::string& text) { violations_.insert(text); }

    void fileSynced(const std::string& path) { dirty_.erase(path); }

    void directorySynced(const std::string& directory) {
        ++directorySyncs_;
        for (auto it = createdUnsynced_.begin(); it != createdUnsynced_.end();) {
            it = RunTime::file_io::directoryName(*it) == directory ? createdUnsynced_.erase(it)
                                                                   : std::next(it);
        }
        for (PendingChange& pending : pendingChanges_) {
            pending.directories.erase(directory);
        }
    }

    void renamed(const std::string& from, const std::string& to) {
        ++renames_;
        const std::string description = "rename " + name(from) + " -> " + name(to);
        for (const std::string& path : dirty_) {
            violation(description + ": " + name(path) + " not synced before");
        }
        if (RunTime::file_io::baseName(to) == "registry.xml") {
            for (const std::string& path : createdUnsynced_) {
                if (path != from) {
                    violation(description + ": creation of " + name(path) + " not synced before");
                }
            }
        }
        dirty_.erase(from);
        createdUnsynced_.erase(from);
        pendingChanges_.push_back(
            {description,
             {RunTime::file_io::directoryName(from), RunTime::file_io::directoryName(to)}});
    }

    void deleted(const std::string& path) {
        dirty_.erase(path);
        createdUnsynced_.erase(path);
        pendingChanges_.push_back(
            {"unlink " + name(path), {RunTime::file_io::directoryName(path)}});
    }

    std::string repository_;
    std::set<std::string> dirty_;            // written since their last sync
    std::set<std::string> createdUnsynced_;  // created, directory not synced since
    std::vector<PendingChange> pendingChanges_;
    std::set<std::string> violations_;
    int renames_ = 0;
    int directorySyncs_ = 0;
};

TEST(RepositoryWriteOrder, FilesAreSyncedBeforeTheRenameThatPublishesThemAndDirectoriesAfter) {
    const Tree before = startingState();
    std::set<std::string> observed;
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        ScratchDirectory dir;
        restoreTree(before, dir.path());
        Repository repository(dir.path(), true);
        std::vector<RecordedCall> calls;
        {
            SystemCallFaults recorder;
            scenario.command(repository);
            calls = recorder.calls();
        }
        OrderChecker checker(dir.path());
        checker.check(calls);
        if (std::getenv("CORVENT_WRITE_ORDER_TRACE") != nullptr) {
            std::cout << scenario.name << ":\n";
            for (const RecordedCall& call : calls) {
                if (call.kind != CallClass::Read && call.kind != CallClass::Stat) {
                    std::cout << "  " << test_support::nameOf(call.kind) << " "
                              << repositoryRelative(dir.path(), call.path)
                              << (call.target.empty()
                                      ? ""
                                      : " -> " + repositoryRelative(dir.path(), call.target))
                              << ((call.openFlags & O_EXCL) != 0 ? " (create)" : "") << "\n";
                }
            }
        }
        // Nothing to check would pass every rule.
        EXPECT_GE(checker.renames(), 1);
        EXPECT_GE(checker.directorySyncs(), 1);
        for (const std::string& violation : checker.violations()) {
            observed.insert(std::string(scenario.name) + " | " + violation);
        }
    }
    std::set<std::string> expected;
    for (const KnownViolation& known : kKnownViolations) {
        expected.insert(std::string(known.scenario) + " | " + known.violation);
    }
    EXPECT_EQ(std::vector<std::string>(observed.begin(), observed.end()),
              std::vector<std::string>(expected.begin(), expected.end()));
}

// The checker itself: each rule catches the order that breaks it.
TEST(RepositoryWriteOrder, CheckerCatchesEachBrokenRule) {
    auto call = [](CallClass kind, const std::string& path, const std::string& target = "",
                   int flags = 0) {
        RecordedCall c;
        c.kind = kind;
        c.path = path;
        c.target = target;
        c.openFlags = flags;
        c.succeeded = true;
        return c;
    };
    const RecordedCall createDraft = call(CallClass::Open, "/r/registryAAAAAAAA", "", O_EXCL);
    const RecordedCall writeDraft = call(CallClass::Write, "/r/registryAAAAAAAA");
    const RecordedCall syncDraft = call(CallClass::Fsync, "/r/registryAAAAAAAA");
    const RecordedCall publish = call(CallClass::Rename, "/r/registryAAAAAAAA", "/r/registry.xml");
    const RecordedCall syncRoot = call(CallClass::Fsync, "/r", "", O_DIRECTORY);
    const RecordedCall createKey = call(CallClass::Open, "/r/keys/keyBBBBBBBB", "", O_EXCL);
    const RecordedCall syncKeys = call(CallClass::Fsync, "/r/keys", "", O_DIRECTORY);
    struct Case {
        const char* label;
        std::vector<RecordedCall> calls;
        std::set<std::string> violations;
    } cases[] = {
        {"in order",
         {createKey, syncKeys, createDraft, writeDraft, syncDraft, publish, syncRoot},
         {}},
        {"no file sync",
         {createDraft, writeDraft, publish, syncRoot},
         {"rename registry* -> registry.xml: registry* not synced before"}},
        {"no directory sync after",
         {createDraft, writeDraft, syncDraft, publish},
         {"rename registry* -> registry.xml: . never synced after it"}},
        {"no directory sync after a deletion",
         {createDraft, writeDraft, syncDraft, publish, syncRoot,
          call(CallClass::Unlink, "/r/keys/keyCCCCCCCC")},
         {"unlink keys/key*: keys never synced after it"}},
        {"created key not synced before the registry",
         {createKey, createDraft, writeDraft, syncDraft, publish, syncRoot, syncKeys},
         {"rename registry* -> registry.xml: creation of keys/key* not synced before"}},
    };
    for (const Case& c : cases) {
        OrderChecker checker("/r");
        checker.check(c.calls);
        EXPECT_EQ(checker.violations(), c.violations) << c.label;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
