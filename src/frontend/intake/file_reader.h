#pragma once
// Reading key source files. Failures are system errors that name the path
// ("Open file '<path>'", "Read from file '<path>'"), so the user sees which
// file could not be read and why. Nothing is read without a bound: a source
// can be an endless device or pipe.

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/intake/source_size.h"
#include "runtime/file_descriptor.h"

namespace RunTime {

enum class Links { Follow, Refuse };

// Bytes that can be read where they lie, for containers that keep what
// matters at known offsets (a program file's header and its appended key).
class RandomAccessBytes {
  public:
    virtual ~RandomAccessBytes() = default;
    virtual uint64_t size() const = 0;
    // The `count` bytes at `offset`. REQUIRES: offset + count <= size().
    virtual std::string read(uint64_t offset, std::size_t count) const = 0;
};

// Bytes held in memory; `data` must outlive the object.
class MemoryBytes : public RandomAccessBytes {
  public:
    explicit MemoryBytes(const std::string& data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    std::string read(uint64_t offset, std::size_t count) const override {
        return data_.substr(offset, count);
    }

  private:
    const std::string& data_;
};

// A source file, open for reading. A regular file can be read in parts where
// they lie; anything else (a pipe, a device) only once, from its start.
class SourceFile : public RandomAccessBytes {
  public:
    // Raises the system error "Open file '<path>'". With Links::Refuse a
    // symbolic link at `path` itself is not followed and fails to open.
    explicit SourceFile(const std::string& path, Links links = Links::Follow);
    // The file `name` in the folder open in `directory`, never through a
    // link; `path` names it in messages.
    SourceFile(int directory, const std::string& name, const std::string& path);

    bool isRegular() const { return regular_; }
    // The size of a regular file when it was opened.
    uint64_t size() const override { return size_; }
    // Raises "Read from file '<path>'", also when the file has shrunk since
    // it was opened and the bytes are not there.
    std::string read(uint64_t offset, std::size_t count) const override;
    // Everything from the start to the end, read without trusting the size
    // (a file may grow, a pipe has none). Raises the "Read from file" error,
    // and refuses data of more than `limit` bytes as too large (vexception
    // kelmar::key::keyTooLargeText(), `label`) as soon as it gets there.
    std::string readAll(std::size_t limit, const std::string& label) const;

  private:
    void inspect();

    std::string path_;
    FileDescriptor file_;
    bool regular_ = false;
    uint64_t size_ = 0;
};

// All bytes of the file at `path`, read to its end, refused as too large past
// `limit` bytes (a key document by default; label "RunTime::File::read").
std::string readWholeFile(const std::string& path, Links links = Links::Follow,
                          std::size_t limit = kelmar::key::kMaxKeyDocumentSize);

// The same for the file `name` in the folder open in `directory`, never
// through a link; `path` names it in messages.
std::string readFileIn(int directory, const std::string& name, const std::string& path,
                       std::size_t limit);

// `path` made absolute against the working directory. The path is not
// normalised: ".." after a symbolic link means what the kernel says it means.
std::string absolutePath(const std::string& path);

}  // namespace RunTime
