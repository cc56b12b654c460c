/*
 * Builds and appends the lines of the daily debug log. currentLogTime reads the local clock,
 * logFileName picks the day's file from that time and formatLogLine builds the line text. LogFile
 * reads its switch and folder once, at construction. append takes the cross-process mutex, opens
 * today's file for appending, adds the byte-order mark when the file is empty, and writes the line
 * as UTF-16LE in one writeAll. The same LogTime names the file and stamps the line, so a line
 * stamped just after midnight goes into the new day's file.
 */
#include "runtime/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "runtime/exclusive_task.h"
#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/product_config.h"
#include "runtime/system_error.h"
#include "runtime/utf16_encoder.h"
#include "runtime/visible_text.h"

namespace {

const char kByteOrderMark[] = "\xff\xfe";

}  // namespace

LogTime currentLogTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    LogTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    // Truncates nanoseconds to milliseconds: 999,999,999 ns gives 999, never 1000.
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

std::string logFileName(const std::string& name, const LogTime& when) {
    char date[16];
    // For 31 January 2024 this gives "20240131"; the buffer leaves room beyond the eight digits.
    std::snprintf(date, sizeof date, "%04d%02d%02d", when.year, when.month, when.day);
    return "tarvolog_" + name + date + ".log";
}

std::string formatLogLine(const LogTime& when, long pid, long tid, const std::string& levelName,
                          const std::string& text) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%s%02d%s%02d %02d:%02d:%02d.%03d %ld %ld ", when.year,
                  "/", when.month, "/", when.day, when.hour, when.minute, when.second,
                  when.millisecond, pid, tid);
    // A message may carry text from outside (a key's ID, a file name), and
    // the log is read on terminals.
    return stamp + levelName + ": " + RunTime::visibleLines(text) + "\r\n";
}

LogFile::LogFile(std::string name) : name_(std::move(name)) {
    // Starting at 1 keeps the log enabled unless the configuration supplies a zero for the switch.
    uint32_t enabled = 1;
    RunTime::configNumber("log_" + name_ + "_enabled", enabled);
    enabled_ = enabled != 0;
    if (enabled_) {
        // A disabled log keeps an empty directory, which is why append requires enabled().
        directory_ = RunTime::logFolder();
    }
}

void LogFile::append(const std::string& levelName, const std::string& text) const {
    ExclusiveTask turn;
    if (turn.Initialize(mutexName(), ExclusiveTask::kBoundedWaitMs) == ExclusiveTask::Timeout) {
        // Kept by someone for far longer than a line takes: the line is
        // skipped, and the command goes on.
        return;
    }
    // The time is taken while the mutex is held, so lines from different processes are stamped in
    // the order they enter the file.
    const LogTime now = currentLogTime();
    const std::string path = directory_ + "/" + logFileName(name_, now);
    RunTime::FileDescriptor file;
    if (const int error =
            RunTime::file_io::openFile(path, O_RDWR | O_CREAT | O_APPEND, 0644, file)) {
        throwSystemError(error, "Open file '" + path + "'", "LogFile::append", __LINE__);
    }
    std::string bytes;
    // Under O_APPEND, lseek to the end returns the file size, so only an empty file (new or
    // truncated) gets the mark. The held mutex stops another writer from filling the file between
    // this check and the write. A failed lseek returns -1 and adds no mark.
    if (lseek(file.get(), 0, SEEK_END) == 0) {
        bytes = kByteOrderMark;
    }
    // The mark and the line go out in one buffer, so a failed write cannot leave a mark without
    // its line.
    bytes += utf8ToUtf16le(formatLogLine(now, getpid(), gettid(), levelName, text));
    if (const int error = RunTime::file_io::writeAll(file.get(), bytes)) {
        throwSystemError(error, "Write file '" + path + "'", "LogFile::append", __LINE__);
    }
}
