#include "runtime/event_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "runtime/file_io.h"
// Only the levels: the logging facility owns its event log, not the reverse.
#include "runtime/log_level.h"
#include "runtime/visible_text.h"

int eventPriority(int level) {
    switch (level) {
        case Info:
            return LOG_INFO;
        case Warning:
            return LOG_WARNING;
        case Result:
            return LOG_NOTICE;
        default:
            return LOG_ERR;
    }
}

std::string executableName() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return program_invocation_short_name;
    }
    return RunTime::file_io::baseName(std::string(path, static_cast<size_t>(n)));
}

void SyslogEventLog::report(int level, const std::string& text) {
    // openlog keeps the pointer it is given, so the identity lives as long as
    // the process.
    static const std::string identity = executableName();
    static std::once_flag registered;
    std::call_once(registered, [] { openlog(identity.c_str(), LOG_PID, LOG_USER); });
    // A message may carry text from outside (a key's ID, a file name); a log
    // reader shows the entry on a terminal.
    syslog(eventPriority(level), "%s", RunTime::visibleLines(text).c_str());
}
