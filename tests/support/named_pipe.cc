/*
 * Serves `data` through a FIFO. The constructor creates the FIFO and starts a writer thread and a
 * watchdog thread, and the destructor sets finished_ under mutex_, wakes the watchdog and joins
 * both threads. After `patience`, the watchdog opens and closes both ends every 20 ms, which
 * releases opens that are blocked waiting for a partner.
 */
#include "support/named_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include <gtest/gtest.h>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"

namespace test_support {

NamedPipe::NamedPipe(std::string path, std::string data, std::chrono::seconds patience)
    : path_(std::move(path)), data_(std::move(data)) {
    // EXPECT rather than ASSERT, so a failed mkfifo is recorded while the threads still start and
    // can be joined.
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    writer_ = std::thread([this] { write(); });
    watchdog_ = std::thread([this, patience] { watch(patience); });
}

NamedPipe::~NamedPipe() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    watchdog_.join();
    writer_.join();
}

void NamedPipe::write() const {
    RunTime::FileDescriptor pipe(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
    // If the open fails, nothing is sent and nothing is reported.
    if (pipe.get() >= 0) {
        (void)RunTime::file_io::writeAll(pipe.get(), data_);
    }
}

void NamedPipe::watch(std::chrono::seconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_.wait_for(lock, patience, [this] { return finished_; })) {
        return;
    }
    while (!done_.wait_for(lock, std::chrono::milliseconds(20), [this] { return finished_; })) {
        // The read end is opened first, because a non-blocking open for writing fails when there
        // is no reader; both ends close as the loop body ends.
        RunTime::FileDescriptor reader(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        RunTime::FileDescriptor writer(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
}

}  // namespace test_support
