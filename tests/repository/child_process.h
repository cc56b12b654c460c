#pragma once
// Helpers to show inter-process behaviour with real child processes. Child
// code never touches the test framework; it reports through its exit code.

#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kelmar {
namespace key {
namespace testing {

// Runs `body` in a forked child and returns its exit code (-1 when it died
// of a signal).
inline int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == -1) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that runs `acquire`, keeps what it returns (a lock, say), tells the
// parent whether that worked and then waits until the parent lets it go
// (destructor or release()).
class HoldingChild {
  public:
    explicit HoldingChild(const std::function<std::shared_ptr<void>()>& acquire) {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == -1) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            runChild(acquire);
        }
        ::close(ready_[1]);
        ::close(release_[0]);
        char byte = 0;
        acquired_ = ::read(ready_[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready_[0]);
    }
    ~HoldingChild() { release(); }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    bool acquired() const { return acquired_; }

    void release() {
        if (pid_ > 0) {
            ::close(release_[1]);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    [[noreturn]] void runChild(const std::function<std::shared_ptr<void>()>& acquire) {
        ::close(ready_[0]);
        ::close(release_[1]);
        char answer = 'y';
        std::shared_ptr<void> held;
        try {
            held = acquire();
        } catch (...) {
            answer = 'n';
        }
        (void)!::write(ready_[1], &answer, 1);
        char byte;
        (void)!::read(release_[0], &byte, 1);
        ::_exit(0);
    }

    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool acquired_ = false;
};

}  // namespace testing
}  // namespace key
}  // namespace kelmar
