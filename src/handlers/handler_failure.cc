#include "handlers/handler_failure.h"

#include <unistd.h>

#include "run/exec_failed.h"
#include "runtime/event_log.h"
#include "runtime/file_io.h"
#include "runtime/log_level.h"
#include "runtime/log_manager.h"
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {
namespace {

constexpr size_t kLineDetailLimit = 400;

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cutAt(const std::string& text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The lines of `text` on one line: a sentence ends with its full stop, other
// lines are set apart by "; ".
std::string joinLines(const std::string& text) {
    std::string joined;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!joined.empty()) {
            joined += joined.back() == '.' ? " " : "; ";
        }
        joined += line;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return joined;
}

// One line's worth of `text`: joined, cut and made printable.
std::string detail(const std::string& text) {
    // Only the start can be shown; a megabyte of output is not joined whole.
    std::string joined = joinLines(text.substr(0, 4 * kLineDetailLimit));
    std::string cut = cutAt(joined, kLineDetailLimit);
    return RunTime::visibleText(cut.size() < joined.size() ? cut + "..." : cut);
}

}  // namespace

std::string failureLine(const std::string& program, const std::string& handler,
                        const std::exception& failure) {
    std::string line = program + ": handler " + RunTime::visibleText(handler) + " failed";
    const auto* run = dynamic_cast<const run::ExecFailed*>(&failure);
    if (run != nullptr && run->hasExitCode) {
        line += " with exit code " + std::to_string(run->exitCode);
        if (!run->debuggingOutput.empty()) {
            line += ": " + detail(run->debuggingOutput);
        }
    } else {
        line += ": " + detail(failure.what());
    }
    return line + "\n";
}

std::string failureLogText(const std::string& handler, const std::exception& failure) {
    std::string text = dynamic_cast<const run::ExecFailed*>(&failure) != nullptr
                           ? std::string(failure.what())
                           : "Handler " + handler + " failed: " + failure.what();
    std::string cut = cutAt(text, kLoggedReportLimit);
    if (cut.size() < text.size()) {
        cut += "\n[" + std::to_string(text.size() - cut.size()) + " more bytes not logged]";
    }
    return cut;
}

void reportHandlerFailure(const std::string& handler, const std::exception& failure) noexcept {
    try {
        LogManager::instance().writeRecorded(Warning, failureLogText(handler, failure));
        // Standard error may be gone (a closed terminal); the logs have it.
        (void)RunTime::file_io::writeAll(STDERR_FILENO,
                                         failureLine(executableName(), handler, failure));
    } catch (...) {
        // Building the texts can only fail for want of memory.
    }
}

std::string untrustedLine(const std::string& program, const std::string& handler,
                          const std::string& reason) {
    return program + ": handler " + RunTime::visibleText(handler) +
           " not run: " + RunTime::visibleText(reason) + "\n";
}

void reportUntrustedHandler(const std::string& handler, const std::string& reason) noexcept {
    try {
        LogManager::instance().writeRecorded(Warning, "Handler " + handler + " not run: " + reason);
        (void)RunTime::file_io::writeAll(STDERR_FILENO,
                                         untrustedLine(executableName(), handler, reason));
    } catch (...) {
        // Building the texts can only fail for want of memory.
    }
}

}  // namespace key
}  // namespace kelmar
