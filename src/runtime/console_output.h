#pragma once
// Standard output as a log destination: messages are separated by a line
// feed, and the last one has none, so a single printed result (a key number)
// is exactly its text.

#include <string>

// Prints `text` to standard output, preceded by a line feed when `started`
// says an earlier message was printed; sets `started`. Flushed at once, so the
// output interleaves correctly with anything written to the descriptor
// directly. Raises nothing; a failed write is lost.
void writeConsole(bool& started, const std::string& text) noexcept;
