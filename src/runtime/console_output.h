#pragma once
// Standard output as a log destination: messages are separated by a line
// feed, and the last one has none, so a single printed result (a key number)
// is exactly its text.
//
// Also what keeps the standard streams from hurting the process: a reader
// that went away must not end it by SIGPIPE (the frame decides the exit
// code), and a stream closed at start must not be handed out again by a
// later open, or a printed result would land in whatever file took its
// descriptor.
//
// Everything here writes on the descriptor directly, with no buffer left to
// flush at exit, through the file_io table (so tests can fail the writes).

#include <signal.h>

#include <string>

// Prints `text` to standard output, as RunTime::visibleLines shows it,
// preceded by a line feed when `started` says an earlier message was
// printed; sets `started`. Returns 0 or the errno
// of the failed write; a reader that went away (EPIPE) counts as written,
// as for the fetch commands. Any other failure is also counted for
// RunTime::ConsoleWriteCheck, since the log's console echo drops the result.
int writeConsole(bool& started, const std::string& text) noexcept;

namespace RunTime {

// Writes `text` to standard output as it is, retrying short writes. Returns
// 0 or the errno (EPIPE when the reader went away).
int writeStandardOutput(const std::string& text) noexcept;

// Whether writeConsole failed (other than by a broken pipe) during the
// object's life. A command whose printed text is its result logs it and then
// asks this.
class ConsoleWriteCheck {
  public:
    ConsoleWriteCheck();
    // The errno of the last failed write since construction, or 0.
    int error() const;

  private:
    unsigned long failuresBefore_;
};

// Ignores SIGPIPE for the object's lifetime and restores the previous action
// afterwards, so that a write to a pipe whose reader is gone fails with EPIPE
// instead of ending the process. Programs started by the process get default
// signal actions from run/child_process.cc, so none inherits the ignored
// SIGPIPE.
class BrokenPipeIgnored {
  public:
    BrokenPipeIgnored();
    ~BrokenPipeIgnored();
    BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
    BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;

  private:
    struct sigaction previous_ {};
};

// For each of standard output and standard error that is closed, puts
// /dev/null opened for reading only on its descriptor: a write to it still
// fails with EBADF, as on the closed stream, and no later open can take the
// descriptor. Standard input is left alone (nothing writes to it). Called by
// the frame before anything else opens a file.
void reserveClosedStandardStreams() noexcept;

// Whether reserveClosedStandardStreams found standard output closed.
bool standardOutputWasClosed() noexcept;

}  // namespace RunTime
