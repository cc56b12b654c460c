/*
 * Tests removal on termination: paths held by RemoveOnTermination are deleted when SIGTERM, SIGINT
 * or SIGHUP ends the process, and the process still dies of that signal. Each signal test forks a
 * Child that installs TerminationHandlers, registers paths, reports ready over a pipe and waits;
 * the parent then signals it, reaps it and checks which paths remain. Other tests run in this
 * process: removeTreeWithoutAllocation on trees of several shapes and depths, the fixed-size
 * registry read through registeredForRemoval, and installing and restoring handlers. The deferral
 * tests check that a signal arriving inside DeferTerminationSignals is acted on only when the
 * outermost deferral ends, even when sent to another thread.
 */
#include "runtime/termination_cleanup.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

using RunTime::registeredForRemoval;
using RunTime::removeTreeWithoutAllocation;
using test_support::exists;
using test_support::readFile;
using test_support::writeFile;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

// The handler test relies on this order, indexing its saved actions by position.
const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// ---- child processes ---------------------------------------------------------

// Exit codes by which a child says which of its own steps failed.
enum ChildFailure {
    // A failed diedOf() prints these through describe(), so the code tells which step inside the
    // child went wrong.
    kBodyReturned = 70,   // it should have died of a signal before
    // Used when awaitPending gives up after about five seconds.
    kNeverPending = 71,   // the signal it waited for did not arrive
    kStepFailed = 72,     // a set-up step inside the child failed
    kUnexpectedEnd = 73,  // an exception left the body
};

// A forked child that tells its parent when it may be signalled.
class Child {
  public:
    // The child runs `body(child)` and exits kBodyReturned when it returns; an
    // alarm ends a child that waits for a signal that never comes.
    explicit Child(const std::function<void(Child&)>& body) {
        int ends[2];
        // Each side closes the pipe end it does not use, so the parent's read returns end of file
        // as soon as the child exits.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            ::close(ends[0]);
            toParent_ = ends[1];
            ::alarm(10);
            try {
                // The child always leaves through _exit, so it never returns into the test
                // framework and runs none of the atexit handlers it inherited by fork.
                body(*this);
            } catch (...) {
                ::_exit(kUnexpectedEnd);
            }
            ::_exit(kBodyReturned);
        }
        ::close(ends[1]);
        fromChild_ = ends[0];
    }
    ~Child() {
        if (fromChild_ >= 0) {
            ::close(fromChild_);
        }
        // A child still running when the object goes, for instance after a failed assertion, is
        // killed and reaped so no process is left behind.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // In the child: tells the parent it is ready, with `text` (one line).
    void ready(const std::string& text = "") const {
        const std::string line = text + "\n";
        // A short write means the parent would wait for a line that never completes, so the child
        // ends with kStepFailed instead.
        if (::write(toParent_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ::_exit(kStepFailed);
        }
    }

    // In the parent: waits for ready() and returns its text; fails the test
    // when the child ends first.
    std::string awaitReady() const {
        std::string line;
        char c;
        // Reads byte by byte so nothing after the newline is consumed; read returns 0 once the
        // child has exited and its end is closed, which ends the loop.
        while (::read(fromChild_, &c, 1) == 1) {
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        ADD_FAILURE() << "the child ended before it was ready";
        return line;
    }

    pid_t pid() const { return pid_; }

    // In the parent: how the child ended, for the test's message.
    int wait() {
        int status = 0;
        // Retrying on EINTR keeps a signal caught by the parent from leaving the child unreaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int toParent_ = -1;
    int fromChild_ = -1;
    bool reaped_ = false;
};

std::string describe(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("died of signal ") + strsignal(WTERMSIG(status));
    }
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

::testing::AssertionResult diedOf(int status, int sig) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == sig) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected death by " << strsignal(sig) << ", but it " << describe(status);
}

// In a child: waits until `sig` is pending on the calling thread.
void awaitPending(int sig) {
    // 5000 polls a millisecond apart; sigpending reports what is pending on this thread or on the
    // whole process, which a signal shows only while it is blocked rather than delivered.
    for (int i = 0; i < 5000; ++i) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, sig)) {
            return;
        }
        ::usleep(1000);
    }
    ::_exit(kNeverPending);
}

[[noreturn]] void awaitDeath() {
    // pause returns after each caught signal, so the loop waits until a signal actually ends the
    // process.
    for (;;) {
        ::pause();
    }
}

// ---- fixtures ----------------------------------------------------------------

class TerminationCleanupTest : public ::testing::Test {
  protected:
    std::string path(const std::string& relative) const { return scratch_ / relative; }

    // A folder as an extraction leaves it: files, nested folders, one that
    // its owner may not change, and links to things outside that must stay.
    std::string makeTree(const std::string& relative) {
        // The locked folder gets mode 0500, leaving no write permission on it, and the two links
        // point into outside(), whose precious file later shows whether the walk followed them.
        const std::string root = scratch_.makeDirectory(relative);
        scratch_.writeFile(relative + "/key.xml", "<key/>");
        scratch_.writeFile(relative + "/a/b/c/deep", "x");
        scratch_.writeFile(relative + "/locked/inside", "x");
        EXPECT_EQ(::chmod((root + "/locked").c_str(), 0500), 0);
        EXPECT_EQ(::symlink(outside().c_str(), (root + "/to-folder").c_str()), 0);
        EXPECT_EQ(::symlink((outside() + "/precious").c_str(), (root + "/to-file").c_str()), 0);
        return root;
    }

    std::string outside() {
        const std::string folder = path("outside");
        // Created on the first call only, so every tree and link in one test shares one target and
        // the content check holds across loop iterations.
        if (!exists(folder)) {
            scratch_.writeFile("outside/precious", "keep");
        }
        return folder;
    }

    void expectOutsideIntact() { EXPECT_EQ(readFile(path("outside/precious")), "keep"); }

    test_support::ScratchDirectory scratch_{"termination-test"};
};

// ---- removal without the heap ----------------------------------------------

TEST_F(TerminationCleanupTest, RemovalTakesEveryShapeOfTreeAndFollowsNoLink) {
    struct Case {
        const char* what;
        std::function<std::string()> make;  // returns the path to remove
    };
    const Case cases[] = {
        {"extracted folder", [&] { return makeTree("tree"); }},
        {"one file", [&] { return scratch_.writeFile("file", "x"); }},
        {"a link to a folder",
         [&] {
             const std::string link = path("link");
             EXPECT_EQ(::symlink(outside().c_str(), link.c_str()), 0);
             return link;
         }},
        {"several batches of long names, folders among them",
         [&] {
             // Far more than one 1 KiB read of entries holds, so the walk
             // returns from subfolders into the middle of a batch.
             for (int i = 0; i < 120; ++i) {
                 // 120 long names, every third of them (40 in all) a folder holding an inner file.
                 const std::string name = "wide/" + std::string(150, 'n') + std::to_string(i);
                 scratch_.writeFile(i % 3 == 0 ? name + "/inner" : name, "x");
             }
             return path("wide");
         }},
        {"exactly as deep as the walk reaches",
         [&] {
             std::string relative = "deep";
             // kTerminationRemovalDepth nested "d" folders under deep plus a file at the bottom;
             // the next test adds one level more and is refused.
             for (int i = 0; i < RunTime::kTerminationRemovalDepth; ++i) {
                 relative += "/d";
             }
             scratch_.writeFile(relative + "/bottom", "x");
             return path("deep");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = c.make();
        // Success is 0, and a link is removed as a link: outside/precious must still read "keep".
        EXPECT_EQ(removeTreeWithoutAllocation(target.c_str()), 0);
        EXPECT_FALSE(exists(target));
        expectOutsideIntact();
    }
}

TEST_F(TerminationCleanupTest, RemovalReportsWhatItCannotReach) {
    // Failures are returned as errno values; a missing target gives ENOENT.
    EXPECT_EQ(removeTreeWithoutAllocation(path("absent").c_str()), ENOENT);

    std::string relative = "too-deep";
    // Using <= gives one "d" more than the deepest removable tree, putting bottom beyond the
    // walk's reach.
    for (int i = 0; i <= RunTime::kTerminationRemovalDepth; ++i) {
        relative += "/d";
    }
    scratch_.writeFile(relative + "/bottom", "x");
    scratch_.writeFile("too-deep/shallow", "x");
    // The walk reports ENAMETOOLONG yet keeps going: shallow is removed while bottom stays.
    EXPECT_EQ(removeTreeWithoutAllocation(path("too-deep").c_str()), ENAMETOOLONG);
    EXPECT_TRUE(exists(path(relative + "/bottom")));
    EXPECT_FALSE(exists(path("too-deep/shallow"))) << "the rest is still removed";
}

// ---- the registry ------------------------------------------------------------

TEST_F(TerminationCleanupTest, PathIsRegisteredAbsoluteWhileHeld) {
    const std::string first = path("first");
    RunTime::RemoveOnTermination moved;
    {
        RunTime::RemoveOnTermination registration(first);
        EXPECT_TRUE(registration.registered());
        EXPECT_THAT(registeredForRemoval(), Contains(first));
        // Moving hands the slot over: the moved-from object reports unregistered, and its
        // destruction at the closing brace leaves the path registered.
        moved = std::move(registration);
        EXPECT_FALSE(registration.registered());
    }
    EXPECT_THAT(registeredForRemoval(), Contains(first)) << "the registration moved";
    // release() only takes the path out of the registry; nothing is deleted.
    moved.release();
    EXPECT_THAT(registeredForRemoval(), Not(Contains(first)));

    // The working directory changes during an extraction; a relative path
    // must name the same place afterwards.
    const int previous = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
    // Registered while the working directory is the scratch folder, so it is stored as the scratch
    // path plus "/rel" and still matches after the directory is restored.
    RunTime::RemoveOnTermination relative("rel");
    ASSERT_EQ(::fchdir(previous), 0);
    ::close(previous);
    EXPECT_THAT(registeredForRemoval(), Contains(path("rel")));

    // An empty path and one of PATH_MAX characters are refused; the objects report unregistered.
    EXPECT_FALSE(RunTime::RemoveOnTermination("").registered());
    EXPECT_FALSE(RunTime::RemoveOnTermination(std::string(PATH_MAX, 'p')).registered());
}

TEST_F(TerminationCleanupTest, FullRegistryRegistersNothingMoreUntilASlotIsFree) {
    // Other registrations may already be held, so only the remaining free slots are filled.
    const size_t free = RunTime::kTerminationRemovalSlots - registeredForRemoval().size();
    std::vector<RunTime::RemoveOnTermination> held;
    for (size_t i = 0; i < free; ++i) {
        // Reallocation moves earlier elements, which, as the test above shows, keeps their
        // registrations.
        held.emplace_back(path("slot" + std::to_string(i)));
        ASSERT_TRUE(held.back().registered()) << i;
    }
    RunTime::RemoveOnTermination extra(path("extra"));
    EXPECT_FALSE(extra.registered());
    EXPECT_THAT(registeredForRemoval(), Not(Contains(path("extra"))));
    // Releasing one registration frees its slot, and the next registration succeeds.
    held.front().release();
    RunTime::RemoveOnTermination again(path("again"));
    EXPECT_TRUE(again.registered());
}

TEST_F(TerminationCleanupTest, HandlersComeAndGoLeavingIgnoredSignalsIgnored) {
    // before keeps the three original actions in kTerminationSignals order; SIGHUP is then
    // ignored, as nohup leaves it, before the handlers are installed.
    struct sigaction before[3], ignoreHangup = {}, oldHangup;
    for (int i = 0; i < 3; ++i) {
        sigaction(kTerminationSignals[i], nullptr, &before[i]);
    }
    ignoreHangup.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignoreHangup, &oldHangup);
    {
        // While the handlers live, SIGTERM has a new handler but the ignored SIGHUP stays ignored;
        // when they go, every action is back to what it was, checked after SIGHUP is restored.
        RunTime::TerminationHandlers handlers;
        struct sigaction now;
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_NE(now.sa_handler, before[0].sa_handler);
        sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
    }
    sigaction(SIGHUP, &oldHangup, nullptr);
    for (int i = 0; i < 3; ++i) {
        struct sigaction after;
        sigaction(kTerminationSignals[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << strsignal(kTerminationSignals[i]);
    }
}

// ---- signals -----------------------------------------------------------------

TEST_F(TerminationCleanupTest, EachSignalRemovesWhatIsRegisteredAndEndsTheProcessByIt) {
    // tree and file are removed by each signal, so they can be made again; released and
    // unregistered survive and are removed by hand before the next round.
    for (int sig : kTerminationSignals) {
        SCOPED_TRACE(strsignal(sig));
        const std::string tree = makeTree("tree");
        const std::string file = scratch_.writeFile("file", "x");
        const std::string released = scratch_.makeDirectory("released");
        const std::string unregistered = scratch_.makeDirectory("unregistered");
        Child child([&](Child& self) {
            RunTime::TerminationHandlers handlers;
            // Registered relative, then worked in, as an extraction does.
            if (::chdir(scratch_.path().c_str()) != 0) {
                ::_exit(kStepFailed);
            }
            // tree is registered relative after the chdir, then the child works inside tree/a/b,
            // so removal must delete the very folder the process is in.
            RunTime::RemoveOnTermination treeRegistration("tree");
            RunTime::RemoveOnTermination fileRegistration(file);
            RunTime::RemoveOnTermination releasedRegistration(released);
            // Released before the signal, so released must survive.
            releasedRegistration.release();
            if (::chdir("tree/a/b") != 0) {
                ::_exit(kStepFailed);
            }
            self.ready();
            awaitDeath();
        });
        child.awaitReady();
        ::kill(child.pid(), sig);
        // Cleanup must not turn the death into an exit: the child has to end by the same signal.
        EXPECT_TRUE(diedOf(child.wait(), sig));
        EXPECT_FALSE(exists(tree));
        EXPECT_FALSE(exists(file));
        EXPECT_TRUE(exists(released));
        EXPECT_TRUE(exists(unregistered));
        expectOutsideIntact();
        test_support::removeTree(released);
        test_support::removeTree(unregistered);
    }
}

// The signal is pending while the inner deferral is held; the marker written after the inner one
// ends shows that only the outer deferral's end lets the signal act.
TEST_F(TerminationCleanupTest, DeferredSignalWaitsForTheOutermostDeferralToEnd) {
    const std::string tree = makeTree("tree");
    const std::string marker = path("change-complete");
    Child child([&](Child& self) {
        RunTime::TerminationHandlers handlers;
        RunTime::RemoveOnTermination registration(tree);
        {
            RunTime::DeferTerminationSignals outer;
            {
                RunTime::DeferTerminationSignals inner;
                self.ready();
                awaitPending(SIGTERM);
            }
            // Still deferred: the change finishes.
            writeFile(marker, "done");
        }
        // Not reached: the signal is acted on as the outer deferral ends.
    });
    child.awaitReady();
    ::kill(child.pid(), SIGTERM);
    EXPECT_TRUE(diedOf(child.wait(), SIGTERM));
    EXPECT_TRUE(exists(marker)) << "the signal cut the deferred change short";
    EXPECT_FALSE(exists(tree));
}

TEST_F(TerminationCleanupTest, SignalToAnotherThreadWaitsForTheDeferralOfTheHandlingThread) {
    const std::string tree = makeTree("tree");
    const std::string marker = path("change-complete");
    Child child([&](Child& self) {
        RunTime::TerminationHandlers handlers;
        RunTime::RemoveOnTermination registration(tree);
        // Made before the deferral, so the signal is not blocked there; it
        // reports ready once the deferral holds.
        std::atomic<bool> deferring{false};
        // Started before the deferral so it does not inherit a blocked mask; it reports its kernel
        // thread id only once the main thread defers.
        std::thread other([&] {
            while (!deferring) {
                std::this_thread::yield();
            }
            self.ready(std::to_string(gettid()));
            awaitDeath();
        });
        other.detach();
        {
            RunTime::DeferTerminationSignals defer;
            deferring = true;
            awaitPending(SIGINT);
            writeFile(marker, "done");
        }
    });
    const pid_t otherThread = std::stoi(child.awaitReady());
    // tgkill aims SIGINT at that one thread; the main thread still sees it pending and writes the
    // marker before the process dies.
    ASSERT_EQ(::tgkill(child.pid(), otherThread, SIGINT), 0);
    EXPECT_TRUE(diedOf(child.wait(), SIGINT));
    EXPECT_TRUE(exists(marker)) << "the other thread ended the process during the deferral";
    EXPECT_FALSE(exists(tree));
}

TEST_F(TerminationCleanupTest, IgnoredSignalStaysIgnored) {
    const std::string tree = makeTree("tree");
    Child child([&](Child& self) {
        ::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        RunTime::TerminationHandlers handlers;
        RunTime::RemoveOnTermination registration(tree);
        self.ready();
        awaitDeath();
    });
    child.awaitReady();
    // Were the hangup not ignored, the child would die of it: of two pending
    // signals the lower number comes first.
    ::kill(child.pid(), SIGHUP);
    ::kill(child.pid(), SIGTERM);
    // Of the two signals SIGHUP has the lower number, so death by SIGTERM shows SIGHUP was dropped
    // rather than handled.
    EXPECT_TRUE(diedOf(child.wait(), SIGTERM));
    EXPECT_FALSE(exists(tree));
}

TEST_F(TerminationCleanupTest, ForkedChildLeavesWhatItsParentRegistered) {
    const std::string tree = makeTree("tree");
    Child parent([&](Child& self) {
        RunTime::TerminationHandlers handlers;
        RunTime::RemoveOnTermination registration(tree);
        // The grandchild inherits handlers and registry; its death by SIGTERM must leave the tree,
        // and the ready text reports both how it ended and whether the tree exists.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            awaitDeath();
        }
        ::kill(grandchild, SIGTERM);
        int status = 0;
        ::waitpid(grandchild, &status, 0);
        self.ready(describe(status) + (exists(tree) ? ", tree kept" : ", tree removed"));
        awaitDeath();
    });
    EXPECT_EQ(parent.awaitReady(),
              std::string("died of signal ") + strsignal(SIGTERM) + ", tree kept");
    ::kill(parent.pid(), SIGTERM);
    EXPECT_TRUE(diedOf(parent.wait(), SIGTERM));
    EXPECT_FALSE(exists(tree)) << "the parent's own signal still removes it";
}

}  // namespace
