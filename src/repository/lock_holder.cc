#include "repository/lock_holder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "runtime/file_io.h"
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {
namespace lock_holder {

namespace file_io = RunTime::file_io;

namespace {

// "/proc/locks" grows with every lock on the system; a listing this long
// already names far more locks than a host holds, and what was read up to
// the bound is still searched.
const std::size_t kLocksListingLimit = 4 << 20;
// An fdinfo file is a few lines, more for an epoll or inotify descriptor;
// the lock lines come last, so a cut-off one only loses its holder.
const std::size_t kDescriptorInfoLimit = 256 << 10;
// A command name is at most 15 bytes; anything longer is not one.
const std::size_t kCommandLimit = 256;

// What a partial read still gives: EFBIG leaves the bytes up to the bound.
bool readText(const std::string& path, std::size_t limit, std::string& text) {
    const int error = file_io::readFile(path, text, limit);
    return error == 0 || error == EFBIG;
}

bool isNumber(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The numeric entries of `directory` (processes, descriptors), lowest
// first, so that the same system state always names the same holder.
std::vector<unsigned long> numericEntries(const std::string& directory) {
    std::vector<std::string> names;
    std::vector<unsigned long> numbers;
    if (file_io::listDirectory(directory, names) != 0) {
        return numbers;
    }
    for (const std::string& name : names) {
        if (isNumber(name) && name.size() < 10) {
            numbers.push_back(std::stoul(name));
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool anyLineBlocks(const std::string& text, const char* prefix, const FileId& file,
                   bool exclusive) {
    const std::string start(prefix);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        LockRecord record;
        if (line.compare(0, start.size(), start) == 0 &&
            parseLockLine(line.substr(start.size()), record) &&
            blocksRequest(record, file, exclusive)) {
            return true;
        }
    }
    return false;
}

// The first process with an open file that holds a blocking lock.
pid_t findThroughDescriptors(const std::string& proc, const FileId& file, bool exclusive) {
    for (const unsigned long pid : numericEntries(proc)) {
        const std::string infoFolder = proc + "/" + std::to_string(pid) + "/fdinfo";
        for (const unsigned long fd : numericEntries(infoFolder)) {
            std::string info;
            if (readText(infoFolder + "/" + std::to_string(fd), kDescriptorInfoLimit, info) &&
                anyLineBlocks(info, "lock:", file, exclusive)) {
                return static_cast<pid_t>(pid);
            }
        }
    }
    return 0;
}

// The command name, with anything that could disturb a terminal escaped.
std::string commandOf(const std::string& proc, pid_t pid) {
    std::string name;
    if (!readText(proc + "/" + std::to_string(pid) + "/comm", kCommandLimit, name)) {
        return "";
    }
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    // Any user may name a process so; the kernel also cuts the name at 15
    // bytes, possibly inside a UTF-8 character.
    return RunTime::visibleText(name);
}

}  // namespace

bool parseLockLine(const std::string& line, LockRecord& record) {
    std::istringstream fields(line);
    std::string number, kind, access, mode, pid, device, start, end;
    if (!(fields >> number) || number.size() < 2 || number.back() != ':' ||
        !isNumber(number.substr(0, number.size() - 1)) || !(fields >> kind)) {
        return false;
    }
    LockRecord parsed;
    if (kind == "->") {
        parsed.waiting = true;
        if (!(fields >> kind)) {
            return false;
        }
    }
    if (!(fields >> access >> mode >> pid >> device >> start >> end)) {
        return false;
    }
    parsed.kind = kind;
    parsed.exclusive = mode == "WRITE";
    char rest = 0;
    if (std::sscanf(pid.c_str(), "%ld%c", &parsed.pid, &rest) != 1 ||
        std::sscanf(device.c_str(), "%x:%x:%llu%c", &parsed.file.major, &parsed.file.minor,
                    &parsed.file.inode, &rest) != 3 ||
        std::sscanf(start.c_str(), "%lld%c", &parsed.start, &rest) != 1) {
        return false;
    }
    if (end == "EOF") {
        parsed.end = -1;
    } else if (std::sscanf(end.c_str(), "%lld%c", &parsed.end, &rest) != 1) {
        return false;
    }
    record = parsed;
    return true;
}

bool blocksRequest(const LockRecord& record, const FileId& file, bool exclusive) {
    if (record.waiting || (record.kind != "POSIX" && record.kind != "OFDLCK")) {
        return false;
    }
    if (record.file.major != file.major || record.file.minor != file.minor ||
        record.file.inode != file.inode) {
        return false;
    }
    if (record.start > 0) {
        return false;  // the repository lock is on byte 0 alone
    }
    return exclusive || record.exclusive;
}

std::optional<Holder> findHolder(const std::string& proc, const FileId& file, bool exclusive) {
    std::string listing;
    if (!readText(proc + "/locks", kLocksListingLimit, listing)) {
        return std::nullopt;
    }
    std::istringstream lines(listing);
    std::string line;
    bool searchedDescriptors = false;
    while (std::getline(lines, line)) {
        LockRecord record;
        if (!parseLockLine(line, record) || !blocksRequest(record, file, exclusive)) {
            continue;
        }
        pid_t pid = record.kind == "POSIX" && record.pid > 0 ? static_cast<pid_t>(record.pid) : 0;
        if (pid == 0 && !searchedDescriptors) {
            // One walk finds a holder of any open-file-description lock that
            // blocks; a second could only find the same one.
            searchedDescriptors = true;
            pid = findThroughDescriptors(proc, file, exclusive);
        }
        if (pid == 0 && record.pid > 0) {
            pid = static_cast<pid_t>(record.pid);  // an older kernel's taker
        }
        if (pid != 0) {
            return Holder{pid, commandOf(proc, pid)};
        }
    }
    return std::nullopt;
}

std::string waitNotice(const std::string& program, const std::string& lockPath,
                       const std::optional<Holder>& holder) {
    std::string line =
        program + ": waiting for the repository lock " + RunTime::visibleText(lockPath);
    if (!holder) {
        return line + " (held by another process)\n";
    }
    line += " held by process " + std::to_string(holder->pid);
    if (!holder->command.empty()) {
        line += " (" + holder->command + ")";
    }
    return line + "\n";
}

}  // namespace lock_holder
}  // namespace key
}  // namespace kelmar
