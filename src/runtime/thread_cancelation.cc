#include "runtime/thread_cancelation.h"

#include <unistd.h>

#include <exception>
#include <map>
#include <mutex>

#include "runtime/log_manager.h"

namespace ThreadCancelation {

namespace {

// The calling thread's current point; needs no lock.
thread_local CancelationPoint* currentPoint = nullptr;

// Every thread's current point, for threads that want to cancel another one.
std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}
std::map<pid_t, CancelationPoint*>& table() {
    static std::map<pid_t, CancelationPoint*> t;
    return t;
}

void recordCurrent(pid_t thread, CancelationPoint* point) {
    if (point) {
        table()[thread] = point;
    } else {
        table().erase(thread);
    }
}

}  // namespace

CancelationPoint::CancelationPoint(int mode)
    : previous_(currentPoint),
      mode_(previous_ && previous_->mode_ == NestedSynchronous ? Synchronous : mode),
      thread_(gettid()),
      uncaughtAtStart_(std::uncaught_exceptions()) {
    currentPoint = this;
    std::lock_guard<std::mutex> guard(tableMutex());
    recordCurrent(thread_, this);
}

void CancelationPoint::cancel() {
    // Both modes stop at the request: the owning thread acts on it when the
    // point ends.
    cancelRequested_.exchange(true);
}

CancelationPoint::~CancelationPoint() noexcept(false) {
    if (released_) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(tableMutex());
        recordCurrent(thread_, previous_);
    }
    currentPoint = previous_;
    released_ = true;
    if (cancelRequested_.load()) {
        carryOut();
    }
}

void CancelationPoint::carryOut() {
    LogManager::instance().write(
        Info, "Thread #" + std::to_string(thread_) + " is going to be canceled!");
    {
        std::lock_guard<std::mutex> guard(tableMutex());
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
    }
    // Throwing while another exception unwinds would end the process; that
    // unwinding already takes the thread's stack down.
    if (std::uncaught_exceptions() > uncaughtAtStart_) {
        return;
    }
    throw Canceled{thread_};
}

CancelationPoint* CancelationPoint::current() {
    return currentPoint;
}

bool CancelationPoint::cancelThread(pid_t tid) {
    std::lock_guard<std::mutex> guard(tableMutex());
    auto it = table().find(tid);
    if (it == table().end()) {
        return false;
    }
    it->second->cancel();
    return true;
}

}  // namespace ThreadCancelation
