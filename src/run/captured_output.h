#pragma once
// The standard output of a child as the caller gets it: carriage-return/
// line-feed pairs become line feeds (also when a pair is split between two
// reads), and at most a fixed number of bytes is kept. A child that writes
// more is still read to its end, so it is never blocked on a full pipe, but
// the surplus is dropped and the capture is marked truncated.

#include <cstddef>
#include <string>

namespace kelmar {
namespace run {

class CapturedOutput {
  public:
    explicit CapturedOutput(size_t limit) : limit_(limit) {}

    void append(const char* data, size_t size);

    // Call once the child's output has ended: a carriage return held back
    // in case a line feed followed is kept as it is.
    void finish();

    const std::string& text() const { return text_; }
    bool truncated() const { return truncated_; }

  private:
    void keep(char c);

    size_t limit_;
    std::string text_;
    bool pendingCarriageReturn_ = false;
    bool truncated_ = false;
};

}  // namespace run
}  // namespace kelmar
