// How a removal that fails part-way is reported: each step names its call the
// way users and scripts have always seen it, with the path it was about.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "frontend/intake/temp_folder.h"
#include "runtime/file_io.h"
#include "runtime/log_manager.h"
#include "runtime/system_error.h"
#include "runtime/termination_cleanup.h"
#include "support/scratch_directory.h"

namespace {

namespace file_io = RunTime::file_io;

// The name whose stat, open or unlink fails, and with which errno.
struct Failing {
    std::string name;
    enum { Stat, Open, UnlinkFile, UnlinkFolder } call;
};
// The replacement lambdas capture nothing, so the failure they should cause is read from this
// global, which failingCalls overwrites on each call.
Failing failing;

// Only the base name is compared, so the failure happens whether the call gets a bare name
// relative to a directory descriptor or a full path.
bool hits(const char* path, decltype(Failing::call) call) {
    return failing.call == call && file_io::baseName(path) == failing.name;
}

// Every call on another name, or of another kind, goes on to the default system call, so the rest
// of the removal really happens on disk. Only one set of failing calls can be in effect at a time,
// because all of them share the global.
file_io::SystemCalls failingCalls(const Failing& wanted) {
    failing = wanted;
    file_io::SystemCalls calls = file_io::defaultSystemCalls();
    calls.fstatat = [](int directory, const char* path, struct stat* status, int flags) {
        if (hits(path, Failing::Stat)) {
            errno = EIO;
            return -1;
        }
        return file_io::defaultSystemCalls().fstatat(directory, path, status, flags);
    };
    calls.openat = [](int directory, const char* path, int flags, mode_t mode) {
        if (hits(path, Failing::Open)) {
            errno = EACCES;
            return -1;
        }
        return file_io::defaultSystemCalls().openat(directory, path, flags, mode);
    };
    calls.unlinkat = [](int directory, const char* path, int flags) {
        // unlinkat removes folders only when AT_REMOVEDIR is given, so flags decides whether a
        // file or a folder removal is being asked about.
        if (hits(path, flags == AT_REMOVEDIR ? Failing::UnlinkFolder : Failing::UnlinkFile)) {
            errno = EBUSY;
            return -1;
        }
        return file_io::defaultSystemCalls().unlinkat(directory, path, flags);
    };
    return calls;
}

// Each case fails one step of a forced removal of tree/sub/key.xml. The message expected is the
// system error text, the errno value and the Windows-style call name with the full path. For
// example, EBUSY on unlinking key.xml must end in "at DeleteFile(<scratch>/tree/sub/key.xml)".
TEST(TempFolderFailure, EachStepIsReportedWithItsCallAndPath) {
    struct Case {
        Failing failing;
        int error;
        // The % is replaced in the loop by the scratch directory's path.
        std::string call;  // with the path inside the scratch directory
    };
    const Case cases[] = {
        {{"key.xml", Failing::Stat}, EIO, "GetFileAttributes(%/tree/sub/key.xml)"},
        {{"sub", Failing::Open}, EACCES, "FindFirstFile(%/tree/sub)"},
        {{"key.xml", Failing::UnlinkFile}, EBUSY, "DeleteFile(%/tree/sub/key.xml)"},
        {{"sub", Failing::UnlinkFolder}, EBUSY, "RemoveDirectory(%/tree/sub)"},
    };
    for (const Case& c : cases) {
        // A fresh scratch directory for each case keeps a removal left half done from affecting
        // the next case.
        test_support::ScratchDirectory dir;
        dir.writeFile("tree/sub/key.xml", "x");
        std::string call = c.call;
        call.replace(call.find('%'), 1, dir.path());
        SCOPED_TRACE(call);
        // Declared inside the loop body, so each case installs its own failing calls just before
        // the removal.
        file_io::ScopedSystemCalls replaced(failingCalls(c.failing));
        try {
            RunTime::removeDir(dir / "tree", true);
            ADD_FAILURE() << "no exception";
        } catch (const vosexception& e) {
            EXPECT_EQ(e.code(), c.error);
            EXPECT_EQ(e.message(), systemErrorText(c.error) + " (Error code " +
                                       std::to_string(c.error) + ") at " + call);
            // The first context entry must name removeDir whichever inner step failed.
            EXPECT_EQ(e.context().front().label, "removeDir");
        }
    }
}

// A removal that throws keeps the folder in the termination list. The second remove runs after the
// failing calls' scope has ended, so it succeeds and unregisters the folder.
TEST(TempFolderFailure, FolderThatWasNotRemovedStaysRegisteredForTermination) {
    test_support::ScratchDirectory dir;
    dir.writeFile("tree/sub/key.xml", "x");
    RunTime::TemporaryFolder folder(dir / "tree");
    {
        file_io::ScopedSystemCalls replaced(failingCalls({"key.xml", Failing::UnlinkFile}));
        EXPECT_THROW(folder.remove(), vosexception);
    }
    EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::ElementsAre(dir / "tree"));
    folder.remove();
    EXPECT_THAT(RunTime::registeredForRemoval(), ::testing::IsEmpty());
}

// Records the errors the logging facility receives, with nothing routed to
// standard output or the system log, for the lifetime of the object.
class ErrorJournal : public LogSink {
  public:
    struct Entry {
        int level;
        std::string message;
        std::string label;
    };
    // Resets the log manager, switches its console and event log outputs off with fill(false), and
    // adds the journal as a sink. Because the caller holds the returned pointer, the entries can
    // still be read after the manager is reset again.
    static std::shared_ptr<ErrorJournal> install() {
        LogManager& log = LogManager::instance();
        log.resetForTesting();
        log.console.fill(false);
        log.eventLog.fill(false);
        auto journal = std::make_shared<ErrorJournal>();
        log.sinks.push_back(journal);
        return journal;
    }
    // Plain text messages are ignored; only exceptions are recorded.
    void write(int, const std::string&) override {}
    // The label is empty when the error carries no context.
    void write(int level, const vexception& error) override {
        entries.push_back(
            {level, error.message(), error.context().empty() ? "" : error.context().front().label});
    }
    std::vector<Entry> entries;
};

// The destructor must not let the removal failure escape, since nothing here catches it. Instead
// it logs exactly one Error entry, and the file that could not be removed stays.
TEST(TempFolderFailure, FolderThatStaysBehindIsLoggedAtErrorWithItsReason) {
    test_support::ScratchDirectory dir;
    dir.writeFile("tree/sub/key.xml", "x");
    const std::shared_ptr<ErrorJournal> journal = ErrorJournal::install();
    {
        file_io::ScopedSystemCalls replaced(failingCalls({"key.xml", Failing::UnlinkFile}));
        // Declared after replaced, so it is destroyed first, while the failing calls are still
        // installed.
        RunTime::TemporaryFolder folder(dir / "tree");
    }
    LogManager::instance().resetForTesting();
    ASSERT_EQ(journal->entries.size(), 1u);
    EXPECT_EQ(journal->entries[0].level, Error);
    EXPECT_EQ(journal->entries[0].message,
              "Device or resource busy (Error code 16) at DeleteFile(" + dir.path() +
                  "/tree/sub/key.xml)");
    EXPECT_EQ(journal->entries[0].label, "removeDir");
    EXPECT_THAT(dir.list("tree/sub"), ::testing::ElementsAre("key.xml"));
}

TEST(TempFolderFailure, FolderRemovedWithoutTroubleLogsNothing) {
    test_support::ScratchDirectory dir;
    dir.writeFile("tree/sub/key.xml", "x");
    const std::shared_ptr<ErrorJournal> journal = ErrorJournal::install();
    { RunTime::TemporaryFolder folder(dir / "tree"); }
    LogManager::instance().resetForTesting();
    EXPECT_TRUE(journal->entries.empty());
    // An empty listing shows that the tree itself, not only its content, was removed.
    EXPECT_THAT(dir.list(), ::testing::IsEmpty());
}

}  // namespace
