/*
 * Tests CancelationPoint, a scoped object that becomes the thread's current point, keeps the one
 * it replaced as previous(), and restores it when destroyed. A cancel request, from cancel() on
 * the point or from cancelThread() with a thread id, takes effect only when the point is
 * destroyed: an Info line naming the thread is logged and ThreadCancelation::Canceled is thrown,
 * except while another exception is unwinding. InfoJournal collects the Info lines so each test
 * can check what was logged.
 */
#include "runtime/thread_cancelation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "runtime/log_manager.h"
#include "runtime/vexception.h"

namespace {

using ThreadCancelation::CancelationPoint;

// Records only Info-level text; exceptions handed to the sink are dropped.
class InfoJournal : public LogSink {
  public:
    void write(int level, const std::string& text) override {
        if (level == Info) {
            lines.push_back(text);
        }
    }
    void write(int, const vexception&) override {}
    std::vector<std::string> lines;
};

// The logging facility with a journal sink and nothing on the console.
class JournalFixture {
  public:
    JournalFixture() {
        // Reset before the journal is added and again on destruction, so no other sink sees the
        // lines and the journal does not outlast its test.
        LogManager::instance().resetForTesting();
        LogManager::instance().sinks.push_back(journal);
    }
    ~JournalFixture() { LogManager::instance().resetForTesting(); }
    std::shared_ptr<InfoJournal> journal = std::make_shared<InfoJournal>();
};

std::string cancelLine(pid_t tid) {
    // The exact Info line logged when a cancellation takes effect.
    return "Thread #" + std::to_string(tid) + " is going to be canceled!";
}

TEST(CancelationPointTest, NestedPointsRestoreEachOtherInReverseOrder) {
    EXPECT_EQ(CancelationPoint::current(), nullptr);
    {
        CancelationPoint outer;
        EXPECT_EQ(CancelationPoint::current(), &outer);
        EXPECT_EQ(outer.previous(), nullptr);
        {
            CancelationPoint middle;
            EXPECT_EQ(middle.previous(), &outer);
            {
                CancelationPoint inner;
                EXPECT_EQ(inner.previous(), &middle);
                EXPECT_EQ(CancelationPoint::current(), &inner);
            }
            EXPECT_EQ(CancelationPoint::current(), &middle);
        }
        EXPECT_EQ(CancelationPoint::current(), &outer);
    }
    EXPECT_EQ(CancelationPoint::current(), nullptr);
}

TEST(CancelationPointTest, PointsUnderANestedSynchronousPointAreSynchronous) {
    struct Case {
        int outer;  // -1: no outer point
        int requested;
        int effective;
    };
    // Only an outer point of mode 2 changes the result: any request under it gives 1, e.g. outer 2
    // with request 0 gives 1; with outer 0 or 1, or none, the request stands. outer is declared
    // first, so point is destroyed before it.
    const Case cases[] = {{-1, 0, 0}, {-1, 1, 1}, {-1, 2, 2}, {0, 0, 0}, {1, 0, 0},
                          {0, 2, 2},  {2, 0, 1},  {2, 2, 1},  {2, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.outer) + "/" + std::to_string(c.requested));
        std::unique_ptr<CancelationPoint> outer;
        if (c.outer >= 0) {
            outer = std::make_unique<CancelationPoint>(c.outer);
        }
        CancelationPoint point(c.requested);
        EXPECT_EQ(point.mode(), c.effective);
    }
    EXPECT_EQ(CancelationPoint().mode(), CancelationPoint::Synchronous);
}

TEST(CancelationPointTest, RequestedCancellationTakesEffectWhenThePointEnds) {
    JournalFixture fixture;
    bool reachedEnd = false;
    pid_t canceledThread = 0;
    // Nothing throws inside the body, so reachedEnd is set; Canceled comes from the point's
    // destructor at the closing brace, and only then is the Info line logged.
    try {
        CancelationPoint point;
        point.cancel();
        point.cancel();  // a second request changes nothing
        EXPECT_TRUE(point.cancelRequested());
        EXPECT_FALSE(point.cancelled());
        EXPECT_TRUE(fixture.journal->lines.empty());
        reachedEnd = true;
    } catch (const ThreadCancelation::Canceled& canceled) {
        canceledThread = canceled.thread;
    }
    EXPECT_TRUE(reachedEnd);
    EXPECT_EQ(canceledThread, gettid());
    EXPECT_EQ(fixture.journal->lines, std::vector<std::string>{cancelLine(gettid())});
    EXPECT_EQ(CancelationPoint::current(), nullptr);
}

TEST(CancelationPointTest, PointWithoutRequestEndsQuietly) {
    JournalFixture fixture;
    EXPECT_NO_THROW({ CancelationPoint point; });
    EXPECT_TRUE(fixture.journal->lines.empty());
}

TEST(CancelationPointTest, CancellationDuringUnwindingDoesNotReplaceTheException) {
    JournalFixture fixture;
    // The point ends while runtime_error is unwinding: the Info line is still written once, but
    // the runtime_error, not Canceled, reaches EXPECT_THROW.
    EXPECT_THROW(
        {
            CancelationPoint point;
            point.cancel();
            throw std::runtime_error("already failing");
        },
        std::runtime_error);
    EXPECT_EQ(fixture.journal->lines.size(), 1u);
    EXPECT_EQ(CancelationPoint::current(), nullptr);
}

TEST(CancelationPointTest, InnerCancellationUnwindsThroughTheOuterPoint) {
    JournalFixture fixture;
    // Canceled from the inner destructor passes through the outer point, which ends without
    // throwing again, so just one line is logged and no current point is left.
    EXPECT_THROW(
        {
            CancelationPoint outer;
            CancelationPoint inner;
            inner.cancel();
        },
        ThreadCancelation::Canceled);
    EXPECT_EQ(fixture.journal->lines.size(), 1u);
    EXPECT_EQ(CancelationPoint::current(), nullptr);
}

TEST(CancelationPointTest, AnotherThreadCancelsAThreadByItsId) {
    JournalFixture fixture;
    std::atomic<pid_t> workerId{0};
    std::atomic<bool> requested{false};
    bool ranPastThePoint = false;
    bool sawCanceled = false;
    std::thread worker([&] {
        try {
            {
                CancelationPoint point;
                // workerId is set only after the point exists, so the main thread's cancelThread
                // finds it; requested then lets the point end.
                workerId = gettid();
                while (!requested) {
                    std::this_thread::yield();
                }
            }
            ranPastThePoint = true;
        } catch (const ThreadCancelation::Canceled&) {
            sawCanceled = true;  // the thread's entry function ends here
        }
    });
    while (workerId == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(CancelationPoint::cancelThread(workerId));
    requested = true;
    worker.join();

    EXPECT_TRUE(sawCanceled);
    EXPECT_FALSE(ranPastThePoint);
    EXPECT_EQ(fixture.journal->lines, std::vector<std::string>{cancelLine(workerId)});
    // Once the worker's point is destroyed, the id no longer names a point and cancelThread
    // reports false.
    EXPECT_FALSE(CancelationPoint::cancelThread(workerId));  // its point is gone
}

}  // namespace
