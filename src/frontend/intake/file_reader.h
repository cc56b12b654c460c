#pragma once
// Reading a key source file whole, and the absolute form of a path. Failures
// are system errors that name the path ("Open file '<path>'", "Read from file
// '<path>'"), so the user sees which file could not be read and why.

#include <string>

namespace RunTime {

enum class Links { Follow, Refuse };

// All bytes of the file at `path`, read to its end (no size is trusted, so a
// file that grows or a pipe is read correctly). With Links::Refuse a symbolic
// link at `path` itself is not followed and fails to open.
std::string readWholeFile(const std::string& path, Links links = Links::Follow);

// `path` made absolute against the working directory. The path is not
// normalised: ".." after a symbolic link means what the kernel says it means.
std::string absolutePath(const std::string& path);

}  // namespace RunTime
