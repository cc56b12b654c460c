#pragma once
// How a failed handler program is made known. The failure is still collected
// in the repository's list (that is what the library's callers see); besides,
// an operator must be able to tell that a product was not told of a change:
//   - the logs get it at Warning level whatever "Debug" says (the debug log
//     and the system log; LogManager::writeRecorded), with the full report;
//   - standard error gets one line, so a person or a script running the
//     command sees it at once. Standard output and the exit code stay as
//     they are: a failing handler never fails the command.

#include <cstddef>
#include <exception>
#include <string>

namespace kelmar {
namespace key {

// Reports in the logs are cut to this many bytes (a handler's output may be
// a megabyte, and every failure would repeat it).
constexpr size_t kLoggedReportLimit = 64 * 1024;

// The line for standard error, line feed included:
//   "<program>: handler <path> failed with exit code <n>[: <notes>]\n" for a
//   run that failed (the notes are the report's debugging output: why it
//   could not start, the signal, the time limit), and
//   "<program>: handler <path> failed: <message>\n" for any other failure.
// Control characters (a file name may hold a line feed) show as '?', and the
// notes or message are cut after 400 bytes, so it is always one line.
std::string failureLine(const std::string& program, const std::string& handler,
                        const std::exception& failure);

// The text for the logs: the report of a failed run (it names the command
// line), or "Handler <path> failed: " + the message; at most
// kLoggedReportLimit bytes and a note of what was left out.
std::string failureLogText(const std::string& handler, const std::exception& failure);

// Logs the failure and writes its line to standard error. Never throws: a
// report that cannot be made must not stop the other handlers.
void reportHandlerFailure(const std::string& handler, const std::exception& failure) noexcept;

// A handler that was not run because another user could have changed it
// (handler_trust.h) is made known the same ways, at Warning level:
//   "<program>: handler <path> not run: <reason>\n" on standard error (one
//   line, control characters shown as '?'), and
//   "Handler <path> not run: <reason>" in the logs.
std::string untrustedLine(const std::string& program, const std::string& handler,
                          const std::string& reason);
void reportUntrustedHandler(const std::string& handler, const std::string& reason) noexcept;

}  // namespace key
}  // namespace kelmar
