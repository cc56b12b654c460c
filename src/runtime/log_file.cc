#include "runtime/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "runtime/exclusive_task.h"
#include "runtime/file_descriptor.h"
#include "runtime/product_config.h"
#include "runtime/system_error.h"
#include "runtime/utf16_encoder.h"

namespace {

const char kByteOrderMark[] = "\xff\xfe";

void writeAll(int fd, const std::string& bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwSystemError(errno, "Write file '" + path + "'", "LogFile::append", __LINE__);
        }
        done += static_cast<size_t>(n);
    }
}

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
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

std::string logFileName(const std::string& name, const LogTime& when) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", when.year, when.month, when.day);
    return "tarvolog_" + name + date + ".log";
}

std::string formatLogLine(const LogTime& when, long pid, long tid, const std::string& levelName,
                          const std::string& text) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%s%02d%s%02d %02d:%02d:%02d.%03d %ld %ld ", when.year,
                  "/", when.month, "/", when.day, when.hour, when.minute, when.second,
                  when.millisecond, pid, tid);
    return stamp + levelName + ": " + text + "\r\n";
}

LogFile::LogFile(std::string name) : name_(std::move(name)) {
    uint32_t enabled = 1;
    RunTime::configNumber("log_" + name_ + "_enabled", enabled);
    enabled_ = enabled != 0;
    if (enabled_) {
        directory_ = RunTime::logFolder();
    }
}

void LogFile::append(const std::string& levelName, const std::string& text) const {
    ExclusiveTask turn;
    turn.Initialize(mutexName(), ExclusiveTask::kInfinite);
    const LogTime now = currentLogTime();
    const std::string path = directory_ + "/" + logFileName(name_, now);
    RunTime::FileDescriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        throwSystemError(errno, "Open file '" + path + "'", "LogFile::append", __LINE__);
    }
    std::string bytes;
    if (lseek(file.get(), 0, SEEK_END) == 0) {
        bytes = kByteOrderMark;
    }
    bytes += utf8ToUtf16le(formatLogLine(now, getpid(), gettid(), levelName, text));
    writeAll(file.get(), bytes, path);
}
