/*
 * Writes a readable crash report from inside a signal handler and keeps the report folder bounded.
 * The constructor reads the configuration through configure, warms up backtrace and installs
 * onAbort for SIGABRT; onAbort finds the live object through activeFacility and calls writeReport.
 * writeReport names the file with nameForNow, using the UTC offset cached at start-up, then
 * writeReportTo writes the header, backtrace and memory map with fixed buffers and the signal-safe
 * file_io calls. getFileName and nameForNow both fill the shared fileName_ buffer, so lastFileName
 * shows whichever ran last. The destructor prunes old dumps, restores the earlier SIGABRT action
 * and steps down as the active facility.
 */
#include "runtime/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "runtime/event_log.h"
#include "runtime/fault_codes.h"
#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/log_manager.h"
#include "runtime/product_config.h"
#include "runtime/system_error.h"

namespace file_io = RunTime::file_io;

namespace {

// Each constructor stores itself here, and a destructor clears it only while it still points to
// that object. It is atomic because onAbort reads it from a signal handler.
std::atomic<CrashDumpInfo*> activeFacility{nullptr};

// ---- async-signal-safe text output -------------------------------------

// Appends to a fixed buffer; never allocates.
class FixedText {
  public:
    // The buffer must hold at least one byte, since the constructor writes the terminator at once.
    // length_ always stays below size_, so the terminator fits.
    FixedText(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
    void text(const char* s) {
        // One byte is kept for the terminator; e.g. size 4 and "abcde" gives "abc" with overflow_
        // set.
        while (*s && length_ + 1 < size_) {
            buffer_[length_++] = *s++;
        }
        if (*s) {
            overflow_ = true;
        }
        buffer_[length_] = '\0';
    }
    // Digits come out least significant first, are padded with '0' up to `width`, then reversed;
    // e.g. 7 with width 2 gives "07". 23 slots hold the 20 digits of any unsigned long.
    void number(unsigned long value, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value && n < 23);
        while (n < width && n < 23) {
            digits[n++] = '0';
        }
        char out[24];
        for (int i = 0; i < n; ++i) {
            out[i] = digits[n - 1 - i];
        }
        out[n] = '\0';
        text(out);
    }
    void signedNumber(long value) {
        if (value < 0) {
            text("-");
            // Negating value+1 keeps LONG_MIN from overflowing: its magnitude is LONG_MAX plus 1,
            // added in unsigned arithmetic.
            number(static_cast<unsigned long>(-(value + 1)) + 1, 0);
        } else {
            number(static_cast<unsigned long>(value), 0);
        }
    }
    void hex(uintptr_t value) {
        static const char kDigits[] = "0123456789abcdef";
        char out[2 * sizeof value + 3] = "0x";
        int n = 2;
        bool started = false;
        // Leading zero nibbles are skipped, but the last nibble (shift 0) is always printed, so 0
        // gives "0x0" and 0x1a gives "0x1a".
        for (int shift = 8 * sizeof value - 4; shift >= 0; shift -= 4) {
            int digit = (value >> shift) & 0xf;
            if (digit || started || shift == 0) {
                out[n++] = kDigits[digit];
                started = true;
            }
        }
        out[n] = '\0';
        text(out);
    }
    const char* c_str() const { return buffer_; }
    size_t length() const { return length_; }
    bool overflow() const { return overflow_; }

  private:
    char* buffer_;
    size_t size_;
    size_t length_ = 0;
    bool overflow_ = false;
};

int writeText(int fd, const FixedText& text) {
    return file_io::writeAllSignalSafe(fd, text.c_str(), text.length());
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// Reads the program counter saved in the signal context on x86-64, i386 and AArch64; a null
// context or any other architecture gives 0.
uintptr_t instructionPointer(const void* ucontext) {
    if (!ucontext) {
        return 0;
    }
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// Builds the whole header in one 1024-byte stack buffer, so text past its end is cut off. The
// code, exception code and fault-address lines appear only when siginfo is present, and the
// exception code only when faultCodeOf returns nonzero.
int writeHeader(int fd, const FaultContext& fault, const std::string& prefix) {
    char buffer[1024];
    FixedText out(buffer, sizeof buffer);
    out.text("Crash report of ");
    out.text(prefix.c_str());
    out.text("\nProcess: ");
    out.signedNumber(getpid());
    out.text("\nThread: ");
    out.signedNumber(gettid());
    out.text("\nSignal: ");
    out.signedNumber(fault.signal);
    out.text(" (");
    out.text(signalName(fault.signal));
    out.text(")\n");
    if (fault.info) {
        out.text("Code: ");
        out.signedNumber(fault.info->si_code);
        unsigned int code = faultCodeOf(fault.signal, fault.info->si_code);
        if (code) {
            out.text("\nException code: ");
            out.hex(code);
        }
        out.text("\nFault address: ");
        out.hex(reinterpret_cast<uintptr_t>(fault.info->si_addr));
        out.text("\n");
    }
    out.text("Instruction pointer: ");
    out.hex(instructionPointer(fault.ucontext));
    out.text("\n\nBacktrace of the faulting thread:\n");
    return writeText(fd, out);
}

// At most 64 frames; backtrace_symbols_fd writes straight to `fd` and reports no failure, so this
// always returns 0.
int writeBacktrace(int fd) {
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    return 0;
}

int copyMemoryMap(int fd) {
    static const char kTitle[] = "\nMemory map:\n";
    if (int err = file_io::writeAllSignalSafe(fd, kTitle, sizeof kTitle - 1)) {
        return err;
    }
    RunTime::FileDescriptor maps;
    // The FileDescriptor closes the maps file on every return path.
    if (int err = file_io::openFileSignalSafe("/proc/self/maps", O_RDONLY, 0, maps)) {
        return err;
    }
    return file_io::copyAllSignalSafe(maps.get(), fd);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long days, int& year, int& month, int& day) {
    // Shifts the epoch so years start in March and a leap day ends the year, then splits days into
    // 400-year eras of 146097 days (floor division for negatives). E.g. days 0 gives days 719468,
    // era 4, doe 135080, yoe 369, doy 306, mp 10, hence month 1 and day 1.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void onAbort(int sig, siginfo_t* info, void* ucontext) {
    // errno is saved and restored because the handler interrupts code that may be about to read
    // it.
    int savedErrno = errno;
    CrashDumpInfo* facility = activeFacility.load();
    // The earlier SIGABRT action is not called here; once the handler returns, the abort goes on.
    if (facility && facility->enabled()) {
        FaultContext fault{sig, info, ucontext};
        facility->writeReport(fault);  // a failure here is dropped: the process ends anyway
    }
    errno = savedErrno;
}

// Whether the file name ends in ".dmp" in any case. As with any extension,
// a leading dot starts a hidden name, not an extension (".dmp" has none).
bool isDumpName(const std::string& name) {
    // E.g. "core.DMP" matches, while ".dmp" and "a.dmp.bak" do not.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && strcasecmp(name.c_str() + dot, ".dmp") == 0;
}

// Creates `path` and any missing parents (mode 0777 less the umask). 0 when
// it exists as a directory afterwards; ENOTDIR when it or a parent is
// something else.
int makeDirectories(const std::string& path) {
    if (path.empty()) {
        return EINVAL;
    }
    struct stat status;
    int err = file_io::statPath(path, status, true);
    if (err == 0) {
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    }
    if (err != ENOENT) {
        return err;
    }
    const std::string parent = file_io::directoryName(path);
    // The recursion stops when directoryName no longer shortens the path (e.g. at the root), so it
    // always ends.
    if (parent.size() < path.size() && (err = makeDirectories(parent)) != 0) {
        return err;
    }
    err = file_io::makeDirectory(path, 0777);
    if (err == EEXIST && file_io::statPath(path, status, true) == 0 && S_ISDIR(status.st_mode)) {
        return 0;  // made by someone else meanwhile
    }
    return err;
}

std::string withoutExtension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    // E.g. "tool.exe" gives "tool", "a.b.c" gives "a.b" and ".hidden" stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

CrashDumpInfo* CrashDumpInfo::active() {
    return activeFacility.load();
}

CrashDumpInfo::CrashDumpInfo() noexcept {
    // The object becomes active before configuring, so active() returns it even when it stays off.
    activeFacility.store(this);
    try {
        configure();
    } catch (...) {
        enabled_ = false;
    }
    if (!enabled_) {
        return;
    }
    // backtrace() loads its unwinder on first use, which allocates; do that
    // now rather than inside a signal handler.
    void* frame[1];
    backtrace(frame, 1);
    struct sigaction action = {};
    action.sa_sigaction = onAbort;
    // SA_ONSTACK runs the handler on an alternate signal stack when the thread has one.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    watchingAbort_ = sigaction(SIGABRT, &action, &previousAbort_) == 0;
}

void CrashDumpInfo::configure() {
    uint32_t on = 1;
    // Every early return leaves enabled_ false. Only a missing CrashDumpsLocation is caught; any
    // other exception reaches the constructor, which turns the facility off.
    RunTime::configNumber("CrashDumpsEnabled", on);
    if (on == 0) {
        return;
    }
    if (RunTime::configString(RunTime::kProductRootValue).empty()) {
        return;
    }
    location_ = RunTime::crashDumpFolder();
    try {
        location_ = RunTime::configString("CrashDumpsLocation");
    } catch (const VFileNotFoundException&) {
        // Not configured: the default folder stays.
    }
    if (makeDirectories(location_) != 0) {
        return;  // no folder, no reports
    }
    uint32_t count = 0;
    // maxCount_ changes only when the read succeeds, so the default of 10 stays otherwise.
    if (RunTime::configNumber("CrashDumpsMaxCount", count) == 0) {
        maxCount_ = count;
    }
    prefix_ = withoutExtension(executableName());
    // location + "/" + prefix + "YYYYMMDD_HHMMSS.dmp" must fit the reserved name.
    enabled_ = location_.size() + prefix_.size() + 21 < sizeof fileName_;
    struct tm local = {};
    time_t now = time(nullptr);
    localtime_r(&now, &local);
    // Cached here because nameForNow cannot call localtime_r from a signal handler.
    utcOffsetSeconds_ = local.tm_gmtoff;
}

CrashDumpInfo::~CrashDumpInfo() {
    if (enabled_) {
        prune();
    }
    if (watchingAbort_) {
        sigaction(SIGABRT, &previousAbort_, nullptr);
    }
    CrashDumpInfo* self = this;
    // compare_exchange leaves a newer live facility active when an older one is destroyed.
    activeFacility.compare_exchange_strong(self, nullptr);
}

void CrashDumpInfo::formatFileName(int year, int month, int day, int hour, int minute,
                                   int second) noexcept {
    // Writes straight into the reserved fileName_ without allocating; e.g. month 3 with width 2
    // becomes "03".
    FixedText name(fileName_, sizeof fileName_);
    name.text(location_.c_str());
    name.text("/");
    name.text(prefix_.c_str());
    name.number(year, 4);
    name.number(month, 2);
    name.number(day, 2);
    name.text("_");
    name.number(hour, 2);
    name.number(minute, 2);
    name.number(second, 2);
    name.text(".dmp");
}

std::string CrashDumpInfo::getFileName() {
    if (!enabled_) {
        throw vexception("Crash dumping does not enabled", "", "CrashDumpInfo::getFileName",
                         __LINE__);
    }
    // Unlike nameForNow, this asks localtime_r, so it follows the current UTC offset.
    time_t now = time(nullptr);
    struct tm t = {};
    localtime_r(&now, &t);
    formatFileName(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return fileName_;
}

void CrashDumpInfo::nameForNow() noexcept {
    // localtime_r may take locks, so local time comes from the offset taken
    // at start-up (a daylight-saving change during the run shifts it by an hour).
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    long local = static_cast<long>(now.tv_sec) + utcOffsetSeconds_;
    // Floor division keeps secondOfDay in 0..86399; e.g. local -1 gives days -1 and secondOfDay
    // 86399, which is 23:59:59, and 3661 gives 01:01:01.
    long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long secondOfDay = local - days * 86400;
    int year, month, day;
    civilFromDays(days, year, month, day);
    formatFileName(year, month, day, static_cast<int>(secondOfDay / 3600),
                   static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
}

int CrashDumpInfo::writeReport(const FaultContext& fault) noexcept {
    nameForNow();
    return writeReportTo(fault);
}

int CrashDumpInfo::writeReportTo(const FaultContext& fault) noexcept {
    RunTime::FileDescriptor report;
    // O_NOFOLLOW refuses a symbolic link at the file name, and O_TRUNC overwrites a report taken
    // in the same second. Later steps run only while no earlier one has failed.
    if (int err = file_io::openFileSignalSafe(fileName_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                                              0600, report)) {
        return err;
    }
    const int fd = report.get();
    int err = writeHeader(fd, fault, prefix_);
    if (err == 0) {
        err = writeBacktrace(fd);
    }
    if (err == 0) {
        err = copyMemoryMap(fd);
    }
    // Closed here rather than by the owner, so a failed close is reported.
    if (close(report.release()) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

void CrashDumpInfo::writeDump(const FaultContext* fault) noexcept {
    if (!enabled_) {
        return;
    }
    std::string path;
    try {
        // getFileName also stores the name in fileName_, which writeReportTo then opens; when no
        // fault is given, only that name is taken.
        path = getFileName();
    } catch (...) {
        return;
    }
    if (!fault) {
        return;
    }
    if (int err = writeReportTo(*fault)) {
        logDumpFailure(err, path);
    }
}

void CrashDumpInfo::logDumpFailure(int err, const std::string& path) noexcept {
    try {
        // The error is thrown and caught at once so that it arrives as a vexception carrying the
        // system message. Any exception from adding context or logging is swallowed, which keeps
        // the method noexcept.
        throwSystemError(err, "Unable to generate dump file", "internalDumpMiniDump", __LINE__);
    } catch (vexception& error) {
        try {
            error.addContext("Unable to call internalDumpMiniDump(" + path + ")",
                             "CrashDumpInfo::writeDump", __LINE__);
        } catch (...) {
        }
        LogManager::instance().write(Error, error);
    } catch (...) {
    }
}

void CrashDumpInfo::prune() noexcept {
    try {
        // An unreadable folder lists nothing; one that fails part-way keeps
        // what was listed.
        std::vector<std::string> names;
        file_io::listDirectory(location_, names);
        // Oldest first; equal times in name order.
        std::vector<std::pair<std::pair<time_t, long>, std::string>> dumps;
        for (const std::string& name : names) {
            if (!isDumpName(name)) {
                continue;
            }
            const std::string path = file_io::joinPath(location_, name);
            // Links are followed: a link to a folder is left alone like the folder.
            struct stat status;
            if (file_io::statPath(path, status, true) != 0 || S_ISDIR(status.st_mode)) {
                continue;
            }
            dumps.push_back({{status.st_mtim.tv_sec, status.st_mtim.tv_nsec}, path});
        }
        // Pairs sort by seconds, then nanoseconds, then path, so the oldest come first.
        std::sort(dumps.begin(), dumps.end());
        // Deletes from the front while more than maxCount_ remain; e.g. 12 dumps with a maximum of
        // 10 remove entries 0 and 1, and a maximum of 0 removes them all. The results of
        // unlinkFile are ignored.
        for (size_t i = 0; i + maxCount_ < dumps.size(); ++i) {
            file_io::unlinkFile(dumps[i].second);
        }
    } catch (...) {
        // Pruning runs at exit; a folder that cannot be tidied stays as it is.
    }
}
