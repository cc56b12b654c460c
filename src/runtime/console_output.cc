#include "runtime/console_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/visible_text.h"

namespace {

std::atomic<unsigned long> consoleFailures{0};
std::atomic<int> lastConsoleError{0};
std::atomic<bool> outputWasClosed{false};

// Returns whether `fd` was closed and now holds the placeholder.
bool reserveIfClosed(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
        return false;
    }
    RunTime::FileDescriptor devNull;
    if (RunTime::file_io::openFile("/dev/null", O_RDONLY, 0, devNull) != 0) {
        return false;
    }
    // A standard stream is inherited by the programs the process starts, so
    // the placeholder must not be close-on-exec, as openFile makes it.
    if (devNull.get() == fd) {
        devNull.release();
        return ::fcntl(fd, F_SETFD, 0) == 0;
    }
    return ::dup2(devNull.get(), fd) == fd;
}

}  // namespace

int writeConsole(bool& started, const std::string& text) noexcept {
    int error = 0;
    try {
        // The last guard for text from outside (a key's number, a file name)
        // that a message carries: nothing printed here may act on the
        // terminal. Lines and tabs are the message's own.
        const std::string shown = RunTime::visibleLines(text);
        error = RunTime::writeStandardOutput(started ? "\n" + shown : shown);
    } catch (...) {
        error = ENOMEM;  // the separator could not be added
    }
    started = true;
    if (error == EPIPE) {
        return 0;
    }
    if (error != 0) {
        lastConsoleError = error;
        ++consoleFailures;
    }
    return error;
}

namespace RunTime {

int writeStandardOutput(const std::string& text) noexcept {
    BrokenPipeIgnored guard;
    return file_io::writeAll(STDOUT_FILENO, text);
}

ConsoleWriteCheck::ConsoleWriteCheck() : failuresBefore_(consoleFailures) {}

int ConsoleWriteCheck::error() const {
    return consoleFailures != failuresBefore_ ? lastConsoleError.load() : 0;
}

BrokenPipeIgnored::BrokenPipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_);
}

BrokenPipeIgnored::~BrokenPipeIgnored() {
    sigaction(SIGPIPE, &previous_, nullptr);
}

void reserveClosedStandardStreams() noexcept {
    if (reserveIfClosed(STDOUT_FILENO)) {
        outputWasClosed = true;
    }
    reserveIfClosed(STDERR_FILENO);
}

bool standardOutputWasClosed() noexcept {
    return outputWasClosed;
}

}  // namespace RunTime
