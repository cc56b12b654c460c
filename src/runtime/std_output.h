#pragma once
// Raw output of bytes on standard output, for commands whose result is a
// document (the fetch commands): nothing is converted, nothing is added.

#include <string>

namespace RunTime {
namespace File {

// Owns a duplicate of the standard-output descriptor, closed on destruction.
class OutputHandle {
  public:
    explicit OutputHandle(int descriptor) : descriptor_(descriptor) {}
    ~OutputHandle();
    OutputHandle(const OutputHandle&) = delete;
    OutputHandle& operator=(const OutputHandle&) = delete;
    int descriptor() const { return descriptor_; }

  private:
    int descriptor_;
};

// A duplicate of standard output; "Unable to duplicate console output handle"
// when it cannot be made, also when standard output was closed at start.
OutputHandle openSdtOutput();

// Writes `bytes` in chunks of at most 4096 bytes. A reader that went away
// (broken pipe) is not an error: the chunk counts as written. Any other
// failure raises "Unable to write to file"; a short write raises
// "Unable to write to file (N) bytes, written only (M) bytes".
void write(const OutputHandle& handle, const std::string& bytes);

}  // namespace File
}  // namespace RunTime
