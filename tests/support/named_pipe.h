#pragma once
// A named pipe through which a writer thread sends `data` once to its first
// reader. A program that opened the pipe a second time would wait there for
// a writer that is gone; a watchdog gives every such open (and a writer
// still waiting for its reader) a partner that closes at once after
// `patience`, so that a test fails on time instead of hanging.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class NamedPipe {
  public:
    NamedPipe(std::string path, std::string data, std::chrono::seconds patience);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    const std::string& path() const { return path_; }

  private:
    void write() const;
    void watch(std::chrono::seconds patience);

    std::string path_;
    std::string data_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread writer_;
    std::thread watchdog_;
};

}  // namespace test_support
