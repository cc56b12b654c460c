#include "repository/lock_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "key/filesystem_error.h"
#include "repository/lock_holder.h"
#include "runtime/event_log.h"
#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/product_config.h"
#include "runtime/root_only_file.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace kelmar {
namespace key {

namespace {

// Opens the lock file, creating it when missing, and empties it. What is
// there must be this file alone: O_NOFOLLOW refuses a planted symbolic link
// (ELOOP), kRegularOnly a FIFO, which could block, or a device (EINVAL), and
// a second link (EMLINK) means another name, /etc/passwd say, shares the
// file; only a file that passed all of these is truncated, and closed to
// other users when it is root's (a read lock needs only a read-only
// descriptor, and a reader's lock keeps every writer waiting).
int openOwnFile(const std::string& path, RunTime::FileDescriptor& file) {
    namespace file_io = RunTime::file_io;
    if (const int error = file_io::openFile(path, O_RDWR | O_CREAT, RunTime::kRootOnlyMode, file,
                                            file_io::kNoFollow | file_io::kRegularOnly)) {
        return error;
    }
    struct stat status;
    if (const int error = file_io::statFile(file.get(), status)) {
        return error;
    }
    if (status.st_nlink != 1) {
        return EMLINK;
    }
    if (const int error = RunTime::keepToRoot(file.get())) {
        return error;
    }
    if (status.st_size != 0 && ::ftruncate(file.get(), 0) != 0) {
        return errno;
    }
    return 0;
}

using Clock = std::chrono::steady_clock;

// The signal of the wait's timer. A real-time signal, so that nothing else
// in the program (or a handler program's conventions) gives it a meaning.
int wakeUpSignal() {
    return SIGRTMIN + 2;
}

// If the timer fires just before F_OFD_SETLKW begins, the call sleeps
// through it; the timer therefore repeats this often after each moment it is
// set for, until it is set anew. Short, since it only ever runs late.
const std::chrono::milliseconds kRepeatAfterMissed(100);

void ignoreWakeUp(int) {}

// A timer that sends wakeUpSignal() to the calling thread alone, with a
// handler that does nothing and is installed without SA_RESTART, so the
// blocking lock call returns EINTR. Made for one wait and undone after it:
// the timer deleted, a signal it left pending taken, the signal's previous
// action and blocked state restored.
class WakeUpTimer {
  public:
    WakeUpTimer() {
        sigemptyset(&signalSet_);
        sigaddset(&signalSet_, wakeUpSignal());
        struct sigaction action = {};
        action.sa_handler = ignoreWakeUp;
        sigemptyset(&action.sa_mask);
        if (::sigaction(wakeUpSignal(), &action, &previousAction_) != 0) {
            error_ = errno;
            return;
        }
        actionInstalled_ = true;
        sigset_t previousMask;
        pthread_sigmask(SIG_UNBLOCK, &signalSet_, &previousMask);
        wasBlocked_ = sigismember(&previousMask, wakeUpSignal()) == 1;
        struct sigevent event = {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wakeUpSignal();
        event.sigev_notify_thread_id = ::gettid();
        if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) {
            error_ = errno;
            return;
        }
        timerCreated_ = true;
    }

    ~WakeUpTimer() {
        if (!actionInstalled_) {
            return;
        }
        pthread_sigmask(SIG_BLOCK, &signalSet_, nullptr);
        if (timerCreated_) {
            ::timer_delete(timer_);
        }
        const struct timespec none = {0, 0};
        while (::sigtimedwait(&signalSet_, nullptr, &none) != -1 || errno == EINTR) {
        }
        ::sigaction(wakeUpSignal(), &previousAction_, nullptr);
        if (!wasBlocked_) {
            pthread_sigmask(SIG_UNBLOCK, &signalSet_, nullptr);
        }
    }

    WakeUpTimer(const WakeUpTimer&) = delete;
    WakeUpTimer& operator=(const WakeUpTimer&) = delete;

    // 0, or why no timer could be made.
    int error() const { return error_; }

    // Fires `delay` from now, then every kRepeatAfterMissed.
    void setIn(Clock::duration delay) {
        set(std::max(delay, Clock::duration(std::chrono::nanoseconds(1))), kRepeatAfterMissed);
    }

    void cancel() { set(Clock::duration::zero(), Clock::duration::zero()); }

  private:
    static struct timespec timespecOf(Clock::duration duration) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
        struct timespec value;
        value.tv_sec = static_cast<time_t>(seconds.count());
        value.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds).count());
        return value;
    }

    void set(Clock::duration first, Clock::duration repeat) {
        if (!timerCreated_) {
            return;
        }
        struct itimerspec setting;
        setting.it_value = timespecOf(first);
        setting.it_interval = timespecOf(repeat);
        ::timer_settime(timer_, 0, &setting, nullptr);
    }

    sigset_t signalSet_;
    struct sigaction previousAction_ = {};
    bool actionInstalled_ = false;
    bool wasBlocked_ = false;
    timer_t timer_ = {};
    bool timerCreated_ = false;
    int error_ = 0;
};

struct flock lockRequest(bool exclusive) {
    struct flock request = {};
    request.l_type = exclusive ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 1;
    request.l_pid = 0;  // required to be 0 for open-file-description locks
    return request;
}

// One lock call, repeated when a signal interrupts it unless `interruptible`:
// true when granted, false when it came back with EINTR (interruptible only);
// Locked when refused, Deadlock or FilesystemError for the rest.
bool lockCall(int descriptor, int command, const struct flock& request, bool interruptible,
              const std::string& path) {
    struct flock copy = request;
    while (::fcntl(descriptor, command, &copy) == -1) {
        const int error = errno;
        switch (error) {
            case EINTR:
                if (interruptible) {
                    return false;
                }
                continue;
            case EACCES:
            case EAGAIN:
                throw LockFile::Locked(path);
            case EDEADLK:
                throw LockFile::Deadlock(path);
            default:
                throw FilesystemError("Lock() failed", path, error);
        }
    }
    return true;
}

// The line that says who keeps the lock, found while the wait goes on.
std::string waitNotice(int descriptor, const std::string& path, bool exclusive) {
    std::optional<lock_holder::Holder> holder;
    struct stat status;
    if (RunTime::file_io::statFile(descriptor, status) == 0) {
        const lock_holder::FileId file{major(status.st_dev), minor(status.st_dev), status.st_ino};
        holder = lock_holder::findHolder("/proc", file, exclusive);
    }
    return lock_holder::waitNotice(executableName(), path, holder);
}

}  // namespace

LockFile::WaitReporting LockFile::standardReporting() {
    WaitReporting reporting;
    reporting.notice = [](const std::string& line) {
        // Standard error may be gone (a closed terminal); the wait goes on.
        (void)RunTime::file_io::writeAll(STDERR_FILENO, line);
    };
    reporting.timeout = [] {
        return std::chrono::milliseconds(std::chrono::seconds(RunTime::lockTimeoutSeconds()));
    };
    return reporting;
}

LockFile::LockFile(const std::string& path, bool wait, bool exclusive)
    : LockFile(path, wait, exclusive, standardReporting()) {}

LockFile::LockFile(const std::string& path, bool wait, bool exclusive,
                   const WaitReporting& reporting)
    : path_(path) {
    RunTime::FileDescriptor file;
    if (const int error = openOwnFile(path, file)) {
        throw FilesystemError("Cannot create", path, error);
    }
    descriptor_ = file.release();
    try {
        lock(wait, exclusive, reporting);
    } catch (...) {
        unlock();
        throw;
    }
}

LockFile::~LockFile() {
    unlock();
}

void LockFile::unlock() {
    if (descriptor_ != -1) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void LockFile::lock(bool wait, bool exclusive, const WaitReporting& reporting) {
    const struct flock request = lockRequest(exclusive);
    try {
        // A free lock is taken at once, without a timer or the store.
        lockCall(descriptor_, F_OFD_SETLK, request, false, path_);
        return;
    } catch (const Locked&) {
        if (!wait) {
            throw;
        }
    }

    const Clock::time_point start = Clock::now();
    const std::chrono::milliseconds limit =
        reporting.timeout ? reporting.timeout() : std::chrono::milliseconds::zero();
    std::optional<Clock::time_point> noticeAt;
    std::optional<Clock::time_point> giveUpAt;
    if (reporting.notice) {
        noticeAt = start + reporting.noticeAfter;
    }
    if (limit > std::chrono::milliseconds::zero()) {
        giveUpAt = start + limit;
    }
    WakeUpTimer timer;
    if (timer.error() != 0) {
        // Without a timer the wait can neither be reported nor cut short:
        // it is still the wait the lock always had, unless a limit was set.
        if (giveUpAt) {
            throw FilesystemError("Lock() failed", path_, timer.error());
        }
        noticeAt.reset();
    }
    for (;;) {
        timer.cancel();
        const Clock::time_point now = Clock::now();
        if (giveUpAt && now >= *giveUpAt) {
            throw Locked(path_);
        }
        if (noticeAt && now >= *noticeAt) {
            noticeAt.reset();
            reporting.notice(waitNotice(descriptor_, path_, exclusive));
            continue;  // finding the holder took time of its own
        }
        if (noticeAt || giveUpAt) {
            const Clock::time_point next = noticeAt && giveUpAt ? std::min(*noticeAt, *giveUpAt)
                                           : noticeAt           ? *noticeAt
                                                                : *giveUpAt;
            timer.setIn(next - now);
        }
        if (lockCall(descriptor_, F_OFD_SETLKW, request, true, path_)) {
            return;
        }
    }
}

}  // namespace key
}  // namespace kelmar
