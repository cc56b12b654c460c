// The order of writes, syncs and renames of an install and a removal, as
// recorded through file_io's system-call table:
//   - a file is synced after its last write and before any rename, since the
//     rename (of itself, or of the registry that names it) publishes it;
//   - a file created in place is published by registry.xml, so its directory
//     is synced before registry.xml is renamed into place;
//   - after a rename the directories of both names are synced before the
//     command ends, and after a deletion the directory it was in;
//   - the change record is durable (renamed into lock/intent, "lock" synced
//     since) before the first file of the change in keys, backup or
//     instances is created, renamed or deleted, and stays until every
//     directory the change touched is synced: the next command can then
//     always finish or undo what a power loss interrupted.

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
    // `scenario` and `violation` are joined as "scenario | violation" to match the texts the
    // checker reports.
    const char* scenario;
    const char* violation;
    const char* reason;
};

// Empty: the steps keep every rule. An entry needs its reason.
const std::vector<KnownViolation> kKnownViolations = {};

// Replays recorded system calls in order and collects each broken write-order rule as a text. It
// tracks files written but not yet synced, creations whose directory is not yet synced, renames
// and deletions awaiting directory syncs, and whether the change record is in place and durable.
class OrderChecker {
  public:
    explicit OrderChecker(const std::string& repository) : repository_(repository) {}

    // Failed calls are skipped, as they changed nothing on disk. Whatever is still pending after
    // the last call is reported as never synced.
    void check(const std::vector<RecordedCall>& calls) {
        for (const RecordedCall& call : calls) {
            if (!call.succeeded) {
                continue;
            }
            switch (call.kind) {
                case CallClass::Open:
                    // Only `O_EXCL` opens count as creations; opening an existing file is not a
                    // step of the change.
                    if ((call.openFlags & O_EXCL) != 0) {
                        changeStep("create " + name(call.path), {call.path});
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
        // An empty directory set here means every directory that change touched was synced.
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

    // Messages use repository-relative names; the checker's own test expects "keys/key*" for
    // "/r/keys/keyBBBBBBBB" and "." for "/r".
    std::string name(const std::string& path) const {
        return repositoryRelative(repository_, path);
    }

    void violation(const std::string& text) { violations_.insert(text); }

    void fileSynced(const std::string& path) { dirty_.erase(path); }

    // A step on a file of the change, in keys, backup or instances.
    void changeStep(const std::string& description, const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            if (inChangedFolder(path) && !recordDurable_) {
                violation(description + ": no synced change record before");
                return;
            }
        }
    }

    // Only direct children of keys, backup and instances count; the registry draft in the root and
    // the record in lock do not.
    bool inChangedFolder(const std::string& path) const {
        const std::string directory = RunTime::file_io::directoryName(path);
        for (const char* folder : {"keys", "backup", "instances"}) {
            if (directory == repository_ + "/" + folder) {
                return true;
            }
        }
        return false;
    }

    // Only the final name counts as the record; its draft in lock under another name does not.
    bool isRecord(const std::string& path) const { return path == repository_ + "/lock/intent"; }

    // Before the record goes, every rename or deletion must have had its directories synced,
    // except "lock" itself, which can only be synced after the record's own unlink. Every creation
    // in a changed folder must be synced as well. Clearing both flags means any later step needs a
    // new record.
    void recordDeleted() {
        for (const PendingChange& pending : pendingChanges_) {
            for (const std::string& directory : pending.directories) {
                if (directory != repository_ + "/lock") {
                    violation("unlink lock/intent: " + pending.description + ": " +
                              name(directory) + " not synced before");
                }
            }
        }
        for (const std::string& path : createdUnsynced_) {
            if (inChangedFolder(path)) {
                violation("unlink lock/intent: creation of " + name(path) + " not synced before");
            }
        }
        recordPublished_ = false;
        recordDurable_ = false;
    }

    // Syncing "lock" makes a published record durable, but not one published later: `renamed`
    // resets `recordDurable_` whenever the record is renamed into place.
    void directorySynced(const std::string& directory) {
        ++directorySyncs_;
        if (recordPublished_ && directory == repository_ + "/lock") {
            recordDurable_ = true;
        }
        for (auto it = createdUnsynced_.begin(); it != createdUnsynced_.end();) {
            it = RunTime::file_io::directoryName(*it) == directory ? createdUnsynced_.erase(it)
                                                                   : std::next(it);
        }
        for (PendingChange& pending : pendingChanges_) {
            pending.directories.erase(directory);
        }
    }

    // Both the old and the new name are checked, since either may lie in a changed folder.
    void renamed(const std::string& from, const std::string& to) {
        ++renames_;
        const std::string description = "rename " + name(from) + " -> " + name(to);
        changeStep(description, {from, to});
        if (isRecord(to)) {
            recordPublished_ = true;
            recordDurable_ = false;
        }
        // Any dirty file counts, not only the one being renamed. This runs before `from` is
        // cleared, so renaming an unsynced draft is itself caught, as in the "no file sync" case.
        for (const std::string& path : dirty_) {
            violation(description + ": " + name(path) + " not synced before");
        }
        // Publishing registry.xml requires every earlier creation to have its directory synced,
        // except the draft being renamed.
        if (RunTime::file_io::baseName(to) == "registry.xml") {
            for (const std::string& path : createdUnsynced_) {
                if (path != from) {
                    violation(description + ": creation of " + name(path) + " not synced before");
                }
            }
        }
        dirty_.erase(from);
        createdUnsynced_.erase(from);
        // When `from` and `to` share a directory, the set holds it once, so a single sync settles
        // the rename.
        pendingChanges_.push_back(
            {description,
             {RunTime::file_io::directoryName(from), RunTime::file_io::directoryName(to)}});
    }

    void deleted(const std::string& path) {
        // This check runs before the record test; the record lives in lock, which is not a changed
        // folder, so deleting it is never a change step.
        changeStep("unlink " + name(path), {path});
        if (isRecord(path)) {
            recordDeleted();
        }
        dirty_.erase(path);
        createdUnsynced_.erase(path);
        pendingChanges_.push_back(
            {"unlink " + name(path), {RunTime::file_io::directoryName(path)}});
    }

    std::string repository_;
    // A path leaves this set on its own fsync, or when it is renamed or deleted.
    std::set<std::string> dirty_;            // written since their last sync
    std::set<std::string> createdUnsynced_;  // created, directory not synced since
    // Kept in call order; an entry whose directory set empties stays in the list but reports
    // nothing.
    std::vector<PendingChange> pendingChanges_;
    // A set, so the same break repeated by several calls is reported once.
    std::set<std::string> violations_;
    bool recordPublished_ = false;  // lock/intent is in place
    bool recordDurable_ = false;    // ... and "lock" was synced since
    int renames_ = 0;
    int directorySyncs_ = 0;
};

// Each scenario starts from the same saved tree in a fresh directory, and only the calls made
// during its command are recorded.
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
        // Setting `CORVENT_WRITE_ORDER_TRACE` prints each scenario's calls other than reads and
        // stats, with rename targets and creations marked.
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
        // A scenario with no rename or no directory sync would pass every rule without testing
        // any.
        EXPECT_GE(checker.directorySyncs(), 1);
        for (const std::string& violation : checker.violations()) {
            observed.insert(std::string(scenario.name) + " | " + violation);
        }
    }
    // With `kKnownViolations` empty, any violation observed in any scenario fails this comparison,
    // and so does a listed one that no longer occurs.
    std::set<std::string> expected;
    for (const KnownViolation& known : kKnownViolations) {
        expected.insert(std::string(known.scenario) + " | " + known.violation);
    }
    EXPECT_EQ(std::vector<std::string>(observed.begin(), observed.end()),
              std::vector<std::string>(expected.begin(), expected.end()));
}

// The checker itself: each rule catches the order that breaks it.
TEST(RepositoryWriteOrder, CheckerCatchesEachBrokenRule) {
    // Builds a successful call; `flags` feeds `openFlags`, which marks creations (`O_EXCL`) and
    // directory syncs (`O_DIRECTORY`).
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
    const RecordedCall createRecord = call(CallClass::Open, "/r/lock/intentAAAAAAAA", "", O_EXCL);
    const RecordedCall writeRecord = call(CallClass::Write, "/r/lock/intentAAAAAAAA");
    const RecordedCall syncRecord = call(CallClass::Fsync, "/r/lock/intentAAAAAAAA");
    const RecordedCall publishRecord =
        call(CallClass::Rename, "/r/lock/intentAAAAAAAA", "/r/lock/intent");
    const RecordedCall syncLock = call(CallClass::Fsync, "/r/lock", "", O_DIRECTORY);
    const RecordedCall deleteRecord = call(CallClass::Unlink, "/r/lock/intent");
    // The five steps that make the record durable: create, write, sync, rename into lock/intent,
    // then sync "lock".
    const std::vector<RecordedCall> record = {createRecord, writeRecord, syncRecord, publishRecord,
                                              syncLock};
    auto with = [](std::vector<RecordedCall> calls, const std::vector<RecordedCall>& more) {
        calls.insert(calls.end(), more.begin(), more.end());
        return calls;
    };
    const RecordedCall createDraft = call(CallClass::Open, "/r/registryAAAAAAAA", "", O_EXCL);
    const RecordedCall writeDraft = call(CallClass::Write, "/r/registryAAAAAAAA");
    const RecordedCall syncDraft = call(CallClass::Fsync, "/r/registryAAAAAAAA");
    const RecordedCall publish = call(CallClass::Rename, "/r/registryAAAAAAAA", "/r/registry.xml");
    const RecordedCall syncRoot = call(CallClass::Fsync, "/r", "", O_DIRECTORY);
    const RecordedCall createKey = call(CallClass::Open, "/r/keys/keyBBBBBBBB", "", O_EXCL);
    const RecordedCall syncKeys = call(CallClass::Fsync, "/r/keys", "", O_DIRECTORY);
    const RecordedCall deleteKey = call(CallClass::Unlink, "/r/keys/keyCCCCCCCC");
    struct Case {
        const char* label;
        std::vector<RecordedCall> calls;
        std::set<std::string> violations;
    } cases[] = {
        {"in order",
         with(record, {createKey, syncKeys, createDraft, writeDraft, syncDraft, publish, syncRoot,
                       deleteKey, syncKeys, deleteRecord, syncLock}),
         {}},
        {"a registry rewrite alone needs no record",
         {createDraft, writeDraft, syncDraft, publish, syncRoot},
         {}},
        {"key file created before the record",
         with({createKey}, with(record, {syncKeys, createDraft, writeDraft, syncDraft, publish,
                                         syncRoot, deleteRecord, syncLock})),
         {"create keys/key*: no synced change record before"}},
        {"record in place but lock not synced",
         {createRecord, writeRecord, syncRecord, publishRecord, createKey, syncLock, syncKeys},
         {"create keys/key*: no synced change record before"}},
        {"record deleted before the deletion is synced",
         with(record, {createDraft, writeDraft, syncDraft, publish, syncRoot, deleteKey,
                       deleteRecord, syncLock, syncKeys}),
         {"unlink lock/intent: unlink keys/key*: keys not synced before"}},
        {"record deleted before a creation is synced",
         with(record, {createKey, deleteRecord, syncLock, syncKeys}),
         {"unlink lock/intent: creation of keys/key* not synced before"}},
        {"deletion after the record is gone",
         with(record, {deleteRecord, syncLock, deleteKey, syncKeys}),
         {"unlink keys/key*: no synced change record before"}},
        {"no file sync",
         {createDraft, writeDraft, publish, syncRoot},
         {"rename registry* -> registry.xml: registry* not synced before"}},
        {"no directory sync after",
         {createDraft, writeDraft, syncDraft, publish},
         {"rename registry* -> registry.xml: . never synced after it"}},
        {"no directory sync after a deletion",
         with(record, {createDraft, writeDraft, syncDraft, publish, syncRoot, deleteKey}),
         {"unlink keys/key*: keys never synced after it"}},
        {"created key not synced before the registry",
         with(record, {createKey, createDraft, writeDraft, syncDraft, publish, syncRoot, syncKeys}),
         {"rename registry* -> registry.xml: creation of keys/key* not synced before"}},
    };
    // A fresh checker per case, so no state carries over from one sequence to the next.
    for (const Case& c : cases) {
        OrderChecker checker("/r");
        checker.check(c.calls);
        EXPECT_EQ(checker.violations(), c.violations) << c.label;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
