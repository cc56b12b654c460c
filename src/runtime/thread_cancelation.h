#pragma once
// Cancellation points: a stretch of a thread's work during which another
// thread may ask it to stop. Points nest per thread; each remembers the point
// that was current before it and puts it back when it ends.
//
// Only the synchronous form is carried out here: cancel() records the request
// and the cancellation takes effect when the point ends. Its destructor then
// logs "Thread #<tid> is going to be canceled!" at level Info and throws
// ThreadCancelation::Canceled, which unwinds the thread's stack through every
// pending destructor up to the thread's entry function; that function catches
// Canceled and returns, which ends the thread. When the point ends while an
// exception is already unwinding the stack, nothing is thrown (the stack is
// being unwound anyway). An asynchronous point (mode 0) is accepted and
// behaves like a synchronous one: interrupting a thread at an arbitrary
// instruction has no safe counterpart here.
//
// Thread-safety: cancel() and cancelThread() may be called from any thread;
// construction and destruction happen on the owning thread.

#include <sys/types.h>

#include <atomic>

namespace ThreadCancelation {

// Thrown by a point's destructor to carry out a cancellation. Deliberately not
// derived from std::exception or vexception, so ordinary error handlers do not
// mistake it for a failure; frames with catch (...) should rethrow it.
struct Canceled {
    pid_t thread;  // the kernel thread ID of the cancelled thread
};

class CancelationPoint {
  public:
    enum Mode { Asynchronous = 0, Synchronous = 1, NestedSynchronous = 2 };

    explicit CancelationPoint(int mode = Synchronous);
    CancelationPoint(const CancelationPoint&) = delete;
    CancelationPoint& operator=(const CancelationPoint&) = delete;

    // Requests cancellation of the owning thread; repeated requests do nothing.
    virtual void cancel();
    // Unregisters the point, restores the previous one and carries out a
    // requested cancellation (may throw Canceled, see above).
    virtual ~CancelationPoint() noexcept(false);

    int mode() const { return mode_; }
    CancelationPoint* previous() const { return previous_; }
    bool cancelRequested() const { return cancelRequested_.load(); }
    bool cancelled() const { return cancelled_; }
    pid_t thread() const { return thread_; }

    // The calling thread's current point, or nullptr.
    static CancelationPoint* current();
    // Requests cancellation of the current point of thread `tid` (kernel
    // thread ID). Returns false when that thread holds no point.
    static bool cancelThread(pid_t tid);

  private:
    void carryOut();

    CancelationPoint* previous_;
    int mode_;
    std::atomic<bool> cancelRequested_{false};
    bool cancelled_ = false;
    bool released_ = false;
    pid_t thread_;
    int uncaughtAtStart_;
};

}  // namespace ThreadCancelation
