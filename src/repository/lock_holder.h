#pragma once
// Who holds the repository lock, as far as the system can tell, for the line
// a command prints while it waits.
//
// The kernel lists every record lock in "/proc/locks":
//
//     1: OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0 0
//     2: POSIX  ADVISORY  READ  1234 fe:00:5441753 0 EOF
//     2: -> OFDLCK ADVISORY  WRITE -1 fe:00:5441753 0 0
//
// (number, "->" for a request still waiting, kind, mode, process, device
// major:minor in hex and inode, first and last byte). A classic record lock
// shows the process that took it. An open-file-description lock belongs to
// the open file, not to a process, and the kernel shows -1 for it (older
// kernels the process that took it, which may have ended while a child that
// inherited the descriptor holds on); the processes that hold it are found
// through "/proc/<pid>/fdinfo/<fd>", which lists the locks of that open file
// in the same form on "lock:" lines. The lookup reads only: it never blocks,
// and what it may not read (another user's processes) it leaves out.

#include <sys/types.h>

#include <optional>
#include <string>

namespace kelmar {
namespace key {
namespace lock_holder {

// A file as the lock listings name it.
struct FileId {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
};

// One line of the listings (without fdinfo's "lock:" prefix).
struct LockRecord {
    std::string kind;        // "POSIX", "OFDLCK", "FLOCK", "LEASE", ...
    bool waiting = false;    // "->": a request not granted yet
    bool exclusive = false;  // "WRITE"
    long pid = 0;            // as shown; -1 for open-file-description locks
    FileId file;
    long long start = 0;
    long long end = -1;  // -1: to the end of the file ("EOF")
};

// Parses one line; false when it is not a lock line of the form above.
bool parseLockLine(const std::string& line, LockRecord& record);

// Whether `record` is a granted lock on `file` that keeps a record-lock
// request on byte 0 (exclusive or shared) waiting. Whole-file flock locks
// and leases never conflict with record locks.
bool blocksRequest(const LockRecord& record, const FileId& file, bool exclusive);

struct Holder {
    pid_t pid = 0;
    std::string command;  // "" when it could not be read
};

// The first process found holding a lock on `file` that keeps the request
// waiting, with its command name ("<proc>/<pid>/comm"); nothing when none can
// be seen. `proc` is "/proc"; tests give a folder laid out like it.
std::optional<Holder> findHolder(const std::string& proc, const FileId& file, bool exclusive);

// The line printed while waiting, ended by "\n":
//   <program>: waiting for the repository lock <path> held by process <pid> (<command>)
//   <program>: waiting for the repository lock <path> (held by another process)
std::string waitNotice(const std::string& program, const std::string& lockPath,
                       const std::optional<Holder>& holder);

}  // namespace lock_holder
}  // namespace key
}  // namespace kelmar
