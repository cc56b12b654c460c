#include "e2e/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// What the child does before exec, in this order; a step that fails is
// named in Outcome::setupFailure.
enum Step : int { kRedirect, kNamespace, kMount, kLimit, kUser };
const char* const kStepNames[] = {"redirecting the standard streams", "making a mount namespace",
                                  "bind-mounting", "limiting the address space",
                                  "changing the user"};

// Both ends of a close-on-exec pipe, closed when done with.
class Pipe {
  public:
    Pipe() {
        if (::pipe2(ends_, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        closeReader();
        closeWriter();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int reader() const { return ends_[0]; }
    int writer() const { return ends_[1]; }
    void closeReader() { closeEnd(0); }
    void closeWriter() { closeEnd(1); }

  private:
    void closeEnd(int end) {
        if (ends_[end] >= 0) {
            ::close(ends_[end]);
            ends_[end] = -1;
        }
    }

    int ends_[2] = {-1, -1};
};

// The child's side of a failed step: the step and errno go to the parent
// through `report`, which exec would have closed.
[[noreturn]] void failStep(int report, Step step) {
    const int failure[2] = {step, errno};
    (void)!::write(report, failure, sizeof failure);
    ::_exit(126);
}

// Runs in the child between fork and exec, so only async-signal-safe calls
// here: the test process may have other threads, whose locks the child
// inherits held. Everything it reads was made before the fork.
[[noreturn]] void execProgram(const RunOptions& options, const CStrings& argv, const CStrings& envp,
                              int input, int output, int errors, int report) {
    if ((input >= 0 && ::dup2(input, STDIN_FILENO) < 0) || ::dup2(output, STDOUT_FILENO) < 0 ||
        (errors >= 0 && ::dup2(errors, STDERR_FILENO) < 0)) {
        failStep(report, kRedirect);
    }
    if (!options.binds.empty()) {
        // Private first, so that the binds do not reach the test's namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failStep(report, kNamespace);
        }
        for (const BindMount& bind : options.binds) {
            unsigned long flags = MS_BIND;
            if (bind.recursive) {
                flags |= MS_REC;
            }
            if (::mount(bind.source.c_str(), bind.target.c_str(), nullptr, flags, nullptr) != 0) {
                failStep(report, kMount);
            }
        }
    }
    if (options.addressSpace != RLIM_INFINITY) {
        const struct rlimit limit = {options.addressSpace, options.addressSpace};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            failStep(report, kLimit);
        }
    }
    // Last, as the steps before need root.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->gid) != 0 ||
                         ::setuid(options.user->uid) != 0)) {
        failStep(report, kUser);
    }
    ::execve(CORVENT_BINARY, argv.pointers.data(), envp.pointers.data());
    ::_exit(127);
}

// What the child reported of a failed step before exec; empty when exec
// closed the report unwritten.
std::string setupFailure(int report) {
    int failure[2] = {};
    ssize_t count;
    while ((count = ::read(report, failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (count != static_cast<ssize_t>(sizeof failure)) {
        return "";
    }
    const bool known = failure[0] >= 0 && failure[0] < static_cast<int>(std::size(kStepNames));
    return std::string(known ? kStepNames[failure[0]] : "an unknown step") + ": " +
           std::strerror(failure[1]);
}

double secondsOf(const struct timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

Outcome runProgram(const Installation& site, const std::vector<std::string>& arguments,
                   const RunOptions& options) {
    const CStrings argv = programArguments(arguments);
    std::vector<std::string> variables = options.environment;
    const std::vector<std::string> own =
        options.plainEnvironment ? plainEnvironment(site).texts : inheritedEnvironment(site);
    variables.insert(variables.end(), own.begin(), own.end());
    const CStrings envp(std::move(variables));

    std::optional<Pipe> input;
    if (options.input) {
        input.emplace();
        // Only the writing end must not block: input too large for the pipe
        // fails the run instead of hanging it.
        ::fcntl(input->writer(), F_SETFL, ::fcntl(input->writer(), F_GETFL) | O_NONBLOCK);
        const std::string& text = *options.input;
        if (!text.empty() && ::write(input->writer(), text.data(), text.size()) !=
                                 static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("the input does not fit into a pipe");
        }
        input->closeWriter();
    }
    Pipe output;
    std::optional<Pipe> errors;
    if (options.captureErrors) {
        errors.emplace();
    }
    Pipe report;

    const auto started = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (child == 0) {
        execProgram(options, argv, envp, input ? input->reader() : -1, output.writer(),
                    errors ? errors->writer() : -1, report.writer());
    }
    if (input) {
        input->closeReader();
    }
    output.closeWriter();
    if (errors) {
        errors->closeWriter();
    }
    report.closeWriter();

    Outcome outcome;
    outcome.setupFailure = setupFailure(report.reader());

    std::optional<Clock::time_point> deadline;
    if (options.deadlineSeconds > 0) {
        deadline = started + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.deadlineSeconds));
    }
    // Both pipes are read as data comes, so a child that fills one while the
    // test waits on the other is never stuck.
    struct pollfd ends[2] = {{output.reader(), POLLIN, 0},
                             {errors ? errors->reader() : -1, POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int open = errors ? 2 : 1;
    while (open > 0) {
        int wait = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                outcome.timedOut = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        const int ready = ::poll(ends, 2, wait);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; ready > 0 && i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(ends[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ends[i].fd = -1;
                --open;
            }
        }
    }

    int status = 0;
    struct rusage usage {};
    bool reaped = false;
    // The output is closed, but with a deadline the child may not outlive it
    // either.
    while (deadline && !outcome.timedOut && !reaped) {
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) {
            reaped = true;
        } else if (done < 0 && errno != EINTR) {
            break;
        } else if (Clock::now() >= *deadline) {
            outcome.timedOut = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (outcome.timedOut) {
        ::kill(child, SIGKILL);
    }
    while (!reaped && ::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    outcome.signalled = WIFSIGNALED(status);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.peakMemoryKiB = usage.ru_maxrss;
    outcome.processorSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    return outcome;
}

}  // namespace e2e
