#include "run/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "run/system_error.h"
#include "runtime/file_descriptor.h"

namespace kelmar {
namespace run {
namespace {

const char kStartFailed[] = "failed to execute event";

// A handler runs as root on behalf of whoever started the command: nothing of
// that caller's environment may reach it (BASH_ENV would have a bash script
// run a file of the caller's choice, LD_PRELOAD load a library into every
// program). It gets a search path of system folders only and a locale that
// reads UTF-8.
char* const kEnvironment[] = {
    const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
    const_cast<char*>("LANG=C.UTF-8"),
    nullptr,
};

// Pipe ends start at 3, so that making the write end the child's standard
// output is a real duplication (which clears close-on-exec) even when this
// process runs with a standard stream closed.
void moveAboveStandardStreams(RunTime::FileDescriptor& fd) {
    if (fd.get() > STDERR_FILENO) {
        return;
    }
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        throwSystemError(kStartFailed, errno);
    }
    fd.reset(moved);
}

struct Pipe {
    RunTime::FileDescriptor readEnd;
    RunTime::FileDescriptor writeEnd;
};

void openPipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throwSystemError(kStartFailed, errno);
    }
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
    moveAboveStandardStreams(pipe.readEnd);
    moveAboveStandardStreams(pipe.writeEnd);
}

// The child starts with default signal actions and nothing blocked, whatever
// this process ignores or blocks; with `ownGroup` it leads a new process group.
class SpawnAttributes {
  public:
    explicit SpawnAttributes(bool ownGroup) {
        ::posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (ownGroup) {
            ::posix_spawnattr_setpgroup(&attributes_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        ::posix_spawnattr_setflags(&attributes_, flags);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// Standard output onto the pipe; every other descriptor above the standard
// streams closed where the C library can do it (they are close-on-exec in
// this program anyway, this covers descriptors opened by libraries); then
// standard input from /dev/null (a handler must not read, or wait for, what
// the caller meant for the command), opened last so that a descriptor table
// that is full here still has room for it in the child.
class SpawnFileActions {
  public:
    explicit SpawnFileActions(int outputFd) {
        ::posix_spawn_file_actions_init(&actions_);
        int error = ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        if (error == 0) {
            error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        }
#endif
        if (error == 0) {
            error = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null",
                                                       O_RDONLY, 0);
        }
        if (error != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throwSystemError(kStartFailed, error);
        }
    }
    ~SpawnFileActions() {
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    const posix_spawn_file_actions_t* get() const {
        return &actions_;
    }

  private:
    posix_spawn_file_actions_t actions_;
};

// An argument vector cannot carry a NUL byte; cutting the argument there
// would hand the program something else than was asked for.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos) {
            throwSystemError(kStartFailed, EINVAL);
        }
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Errors for which no process could be made at all, as opposed to a program
// that cannot be run.
bool isCreationFailure(int error) {
    return error == EAGAIN || error == ENOMEM || error == ENFILE || error == EMFILE;
}

// What a shell reports for a program it cannot run.
int shellStatusFor(int error) {
    return error == ENOENT || error == ENOTDIR ? 127 : 126;
}

int statusOf(int rawStatus) {
    if (WIFEXITED(rawStatus)) {
        return WEXITSTATUS(rawStatus);
    }
    if (WIFSIGNALED(rawStatus)) {
        return 128 + WTERMSIG(rawStatus);
    }
    return -1;
}

// Milliseconds from now until `deadline` for poll, rounded up so that a wait
// never ends just before it; 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, 1000 * 1000));
}

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel has none (before Linux 5.3) or no descriptor is left; the callers
// then look at the child between short naps.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    // Close-on-exec by default.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

pid_t waitForChild(pid_t pid, int& rawStatus) {
    pid_t result;
    do {
        result = ::waitpid(pid, &rawStatus, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeLimit)
    : timeLimit_(timeLimit), deadline_(Clock::now() + timeLimit) {
    Pipe pipe;
    openPipe(pipe);
    spawn(argv, pipe.writeEnd.get());
    if (pid_ > 0) {
        outputFd_ = pipe.readEnd.release();
        processFd_ = openProcessDescriptor(pid_);
    }
}

ChildProcess::~ChildProcess() {
    closeOutput();
    closeProcessDescriptor();
    if (pid_ > 0) {
        if (hasTimeLimit()) {
            ::kill(-pid_, SIGKILL);
        }
        ::kill(pid_, SIGKILL);
        int rawStatus;
        waitForChild(pid_, rawStatus);
    }
}

void ChildProcess::spawn(const std::vector<std::string>& argv, int outputFd) {
    std::vector<char*> pointers = argumentPointers(argv);
    const char* program = argv.empty() ? "" : pointers.front();
    SpawnFileActions actions(outputFd);
    SpawnAttributes attributes(hasTimeLimit());
    pid_t pid = -1;
    int error = ::posix_spawn(&pid, program, actions.get(), attributes.get(), pointers.data(),
                              kEnvironment);
    if (error == 0) {
        pid_ = pid;
        return;
    }
    if (isCreationFailure(error)) {
        throwSystemError(kStartFailed, error);
    }
    // No line on standard error here: the caller reports the failure, with
    // this reason, in its own words.
    startError_ = error;
    status_ = shellStatusFor(error);
}

void ChildProcess::readOutput(CapturedOutput& output) {
    char buffer[16384];
    while (outputFd_ >= 0) {
        const Event event = awaitEvent();
        if (event == Event::TimeUp) {
            expire();
            break;
        }
        if (event == Event::Ended) {
            drainOutput(output);
            break;
        }
        ssize_t count = ::read(outputFd_, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    output.finish();
}

void ChildProcess::drainOutput(CapturedOutput& output) {
    // Everything the child wrote is in the pipe once it has ended (a write
    // into a full pipe does not return, so it cannot end with more to
    // write); what is there now is read and no more. A process it left
    // behind may hold the pipe open, or keep writing into it: waiting for its
    // end of file, or reading until the pipe stays empty, would make the
    // command wait for that process.
    int pending = 0;
    if (::ioctl(outputFd_, FIONREAD, &pending) != 0) {
        pending = 0;
    }
    const int flags = ::fcntl(outputFd_, F_GETFL);
    if (flags < 0 || ::fcntl(outputFd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return;  // a blocking read could wait for the leftover process
    }
    char buffer[16384];
    size_t left = static_cast<size_t>(std::max(pending, 0));
    while (left > 0) {
        ssize_t count = ::read(outputFd_, buffer, std::min(left, sizeof buffer));
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
            left -= static_cast<size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            break;  // end of file, or empty sooner than counted (EAGAIN)
        }
    }
}

ChildProcess::Event ChildProcess::awaitEvent() const {
    auto nap = std::chrono::milliseconds(1);
    for (;;) {
        struct pollfd ready[2] = {{outputFd_, POLLIN, 0}, {processFd_, POLLIN, 0}};
        const nfds_t count = processFd_ >= 0 ? 2 : 1;
        int timeout = hasTimeLimit() ? millisecondsUntil(deadline_) : -1;
        if (processFd_ < 0) {
            // Nothing wakes this call when the child ends: it naps, growing
            // to a tenth of a second, and looks.
            const int napMilliseconds = static_cast<int>(nap.count());
            timeout = timeout < 0 ? napMilliseconds : std::min(timeout, napMilliseconds);
            nap = std::min(nap * 2, std::chrono::milliseconds(100));
        }
        const int result = ::poll(ready, count, timeout);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Event::Output;  // let read meet the same error and end the output
        }
        // The end wins over data: draining reads whatever is there.
        if (count == 2 ? ready[1].revents != 0 : hasEnded()) {
            return Event::Ended;
        }
        if (ready[0].revents != 0) {
            return Event::Output;  // data, end of file or an error: read tells which
        }
        if (hasTimeLimit() && Clock::now() >= deadline_) {
            // A child that ended just now is not killed for it.
            return hasEnded() ? Event::Ended : Event::TimeUp;
        }
    }
}

int ChildProcess::wait() {
    // A child still writing gets EPIPE instead of blocking on a pipe that
    // nobody reads any more.
    closeOutput();
    if (pid_ <= 0) {
        return status_;
    }
    if (hasTimeLimit() && timeLimitOutcome_ == TimeLimitOutcome::None && !awaitExit()) {
        expire();
    }
    int rawStatus = 0;
    pid_t result = waitForChild(pid_, rawStatus);
    pid_ = -1;
    closeProcessDescriptor();
    status_ = result < 0 ? -1 : statusOf(rawStatus);
    signal_ = result >= 0 && WIFSIGNALED(rawStatus) ? WTERMSIG(rawStatus) : 0;
    return status_;
}

bool ChildProcess::hasEnded() const {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped: its process ID, and with it the
    // number of its group, stays reserved until wait reaps it, so a later
    // kill of the group can never hit a stranger that got the number.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != EINTR;  // no such child: nothing left to wait for
    }
    return info.si_pid == pid_;
}

bool ChildProcess::awaitExit() const {
    if (processFd_ >= 0) {
        struct pollfd ended = {processFd_, POLLIN, 0};
        for (;;) {
            const int result = ::poll(&ended, 1, millisecondsUntil(deadline_));
            if (result > 0) {
                return true;
            }
            if (result == 0 && Clock::now() >= deadline_) {
                return false;
            }
            if (result < 0 && errno != EINTR) {
                break;  // look at the child between naps instead
            }
        }
    }
    // Short naps, growing to a tenth of a second, keep both the delay and
    // the wakeups small.
    auto nap = std::chrono::milliseconds(1);
    while (!hasEnded()) {
        auto now = Clock::now();
        if (now >= deadline_) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline_ - now));
        nap = std::min(nap * 2, std::chrono::milliseconds(100));
    }
    return true;
}

void ChildProcess::expire() {
    // The child itself too, in case it has left the group it led.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    timeLimitOutcome_ = TimeLimitOutcome::Killed;
    closeOutput();
}

void ChildProcess::closeProcessDescriptor() {
    if (processFd_ >= 0) {
        ::close(processFd_);
        processFd_ = -1;
    }
}

void ChildProcess::closeOutput() {
    if (outputFd_ >= 0) {
        ::close(outputFd_);
        outputFd_ = -1;
    }
}

}  // namespace run
}  // namespace kelmar
