#pragma once
// Whole-file helpers for tests. They call the system directly, never
// RunTime::file_io, so a test that replaces file_io's system calls still sees
// the disk as it really is. Each throws std::runtime_error naming the path
// when the system refuses, so a broken fixture fails loudly instead of
// reading as an empty file.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Creates or truncates `path` and writes `bytes` to it; the file gets `mode`
// whatever the umask says.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// The whole content of `path`.
std::string readFile(const std::string& path);

// The whole content of `path`, or nothing when it does not exist.
std::optional<std::string> readFileIfExists(const std::string& path);

// Whether `path` names anything, a dangling symbolic link included.
bool exists(const std::string& path);
// Whether `path` is a directory (or a symbolic link to one).
bool isDirectory(const std::string& path);

// The names in `directory` (without "." and ".."), sorted; empty when the
// directory does not exist.
std::vector<std::string> listDirectory(const std::string& directory);

// Creates `path` and its missing parents (mode 0755).
void makeDirectories(const std::string& path);

// Creates the symbolic link `link` to `target` (which need not exist).
void makeSymlink(const std::string& target, const std::string& link);

// Removes `path` and everything below it, making directories writable on
// the way; whatever cannot be removed is left behind silently.
void removeTree(const std::string& path);

// A file of the test tree: tests/<relative>.
std::string testData(const std::string& relative);

// The lines of `text`, without their line feeds.
std::vector<std::string> lines(const std::string& text);

}  // namespace test_support
