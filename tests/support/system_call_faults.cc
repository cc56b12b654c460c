/*
 * Injects faults into the file_io system-call table and records every call made through it.
 * Constructing SystemCallFaults registers that object as the single active one and hands
 * kFaultyCalls to its ScopedSystemCalls member. Each entry first builds a RecordedCall and asks
 * shouldFail, which runs the before hook and counts the call. It then either returns -1 through
 * failWith or runs the real call and records the result through finish. record keeps a map from
 * descriptor to open, so later calls on a descriptor carry the path and flags it was opened with.
 */
#include "support/system_call_faults.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace test_support {

namespace file_io = RunTime::file_io;

namespace {

// The object every entry reports to. install sets it, the destructor clears it, and it is null
// while no SystemCallFaults is alive.
SystemCallFaults* active = nullptr;

const file_io::SystemCalls& real() {
    return file_io::defaultSystemCalls();
}

// Paths relative to a directory descriptor are joined onto the path that descriptor was opened
// with. That path is empty for a descriptor opened before recording began, and absolute paths or
// AT_FDCWD keep the path as given.
std::string atPath(int directory, const char* path) {
    if (directory == AT_FDCWD || path[0] == '/') {
        return path;
    }
    return file_io::joinPath(active->pathOf(directory), path);
}

// Each entry asks whether to fail, runs the real call otherwise, and records
// what happened.
int failWith(RecordedCall call) {
    // shouldFail has already set errno to the fault's error. It is saved and restored around
    // record, which appends to a vector and may run the after hook, either of which can change
    // errno.
    const int error = errno;
    call.injected = true;
    active->record(call);
    errno = error;
    return -1;
}

template <typename Result>
Result finish(RecordedCall call, Result result) {
    // The same errno guard lets the caller see the real call's errno. Any non-negative result
    // counts as success, so a read returning 0 bytes is recorded as succeeded.
    const int error = errno;
    call.succeeded = result >= 0;
    active->record(call);
    errno = error;
    return result;
}

RecordedCall about(CallClass kind, std::string path, int fd = -1) {
    RecordedCall call;
    call.kind = kind;
    call.path = std::move(path);
    call.fd = fd;
    return call;
}

RecordedCall aboutDescriptor(CallClass kind, int fd) {
    return about(kind, active->pathOf(fd), fd);
}

int faultyOpenAt(int directory, const char* path, int flags, mode_t mode) {
    RecordedCall call = about(CallClass::Open, atPath(directory, path));
    call.openFlags = flags;
    if (active->shouldFail(CallClass::Open)) {
        return failWith(call);
    }
    // AT_FDCWD goes to the real open and any other directory descriptor goes to openat.
    const int fd = directory == AT_FDCWD ? real().open(path, flags, mode)
                                         : real().openat(directory, path, flags, mode);
    // The descriptor is stored even when it is -1; record adds it to the descriptor map only when
    // the open succeeded.
    call.fd = fd;
    return finish(call, fd);
}

int faultyOpen(const char* path, int flags, mode_t mode) {
    return faultyOpenAt(AT_FDCWD, path, flags, mode);
}

ssize_t faultyRead(int fd, void* buffer, size_t size) {
    const RecordedCall call = aboutDescriptor(CallClass::Read, fd);
    if (active->shouldFail(CallClass::Read)) {
        return failWith(call);
    }
    return finish(call, real().read(fd, buffer, size));
}

ssize_t faultyPread(int fd, void* buffer, size_t size, off_t offset) {
    const RecordedCall call = aboutDescriptor(CallClass::Read, fd);
    if (active->shouldFail(CallClass::Read)) {
        return failWith(call);
    }
    return finish(call, real().pread(fd, buffer, size, offset));
}

ssize_t faultyWrite(int fd, const void* buffer, size_t size) {
    const RecordedCall call = aboutDescriptor(CallClass::Write, fd);
    if (active->shouldFail(CallClass::Write)) {
        return failWith(call);
    }
    return finish(call, real().write(fd, buffer, size));
}

ssize_t faultyPwrite(int fd, const void* buffer, size_t size, off_t offset) {
    const RecordedCall call = aboutDescriptor(CallClass::Write, fd);
    if (active->shouldFail(CallClass::Write)) {
        return failWith(call);
    }
    return finish(call, real().pwrite(fd, buffer, size, offset));
}

int faultyFsync(int fd) {
    const RecordedCall call = aboutDescriptor(CallClass::Fsync, fd);
    if (active->shouldFail(CallClass::Fsync)) {
        return failWith(call);
    }
    // Recorded, not done: no test needs the data on the platter, and a real
    // sync costs milliseconds a run.
    return finish(call, 0);
}

int faultyRename(const char* from, const char* to) {
    RecordedCall call = about(CallClass::Rename, from);
    call.target = to;
    if (active->shouldFail(CallClass::Rename)) {
        return failWith(call);
    }
    return finish(call, real().rename(from, to));
}

int faultyUnlinkAt(int directory, const char* path, int flags) {
    const RecordedCall call = about(CallClass::Unlink, atPath(directory, path));
    if (active->shouldFail(CallClass::Unlink)) {
        return failWith(call);
    }
    // Only AT_FDCWD with no flags goes to the real unlink. A directory descriptor or any flag,
    // such as AT_REMOVEDIR, goes to unlinkat.
    return finish(call, directory == AT_FDCWD && flags == 0
                            ? real().unlink(path)
                            : real().unlinkat(directory, path, flags));
}

int faultyUnlink(const char* path) {
    return faultyUnlinkAt(AT_FDCWD, path, 0);
}

int faultyMkdir(const char* path, mode_t mode) {
    const RecordedCall call = about(CallClass::Mkdir, path);
    if (active->shouldFail(CallClass::Mkdir)) {
        return failWith(call);
    }
    return finish(call, real().mkdir(path, mode));
}

int faultyFstatat(int directory, const char* path, struct stat* status, int flags) {
    const RecordedCall call = about(CallClass::Stat, atPath(directory, path));
    if (active->shouldFail(CallClass::Stat)) {
        return failWith(call);
    }
    return finish(call, real().fstatat(directory, path, status, flags));
}

int faultyFstat(int fd, struct stat* status) {
    const RecordedCall call = aboutDescriptor(CallClass::Stat, fd);
    if (active->shouldFail(CallClass::Stat)) {
        return failWith(call);
    }
    return finish(call, real().fstat(fd, status));
}

// Aggregate initialisation is positional, so this order must follow the members of
// file_io::SystemCalls: pread comes last, after fstat.
const file_io::SystemCalls kFaultyCalls = {
    faultyOpen,    faultyOpenAt, faultyRead,   faultyWrite,    faultyPwrite,
    faultyFsync,   faultyRename, faultyUnlink, faultyUnlinkAt, faultyMkdir,
    faultyFstatat, faultyFstat,  faultyPread,
};

const file_io::SystemCalls& install(SystemCallFaults* faults) {
    // A second live object would replace active and split the record between two objects, so it is
    // refused.
    if (active != nullptr) {
        throw std::logic_error("only one SystemCallFaults at a time");
    }
    active = faults;
    return kFaultyCalls;
}

}  // namespace

const char* nameOf(CallClass kind) {
    switch (kind) {
        case CallClass::Open:
            return "open";
        case CallClass::Read:
            return "read";
        case CallClass::Write:
            return "write";
        case CallClass::Fsync:
            return "fsync";
        case CallClass::Rename:
            return "rename";
        case CallClass::Unlink:
            return "unlink";
        case CallClass::Mkdir:
            return "mkdir";
        case CallClass::Stat:
            return "stat";
    }
    return "?";
}

// This is true for an open made with O_DIRECTORY, and for a later call on that descriptor, because
// record copies the open's flags onto such calls.
bool RecordedCall::onDirectory() const {
    return (openFlags & O_DIRECTORY) != 0;
}

// install runs while scope_ is initialised. If it throws, construction fails, no destructor runs,
// and the object already active stays registered.
SystemCallFaults::SystemCallFaults() : scope_(install(this)) {}

SystemCallFaults::SystemCallFaults(const Fault& fault) : fault_(fault), scope_(install(this)) {}

// The destructor only clears active; scope_, the last member, is destroyed after this body has
// run.
SystemCallFaults::~SystemCallFaults() {
    active = nullptr;
}

std::size_t SystemCallFaults::count(CallClass kind) const {
    // Every call of the class that reached shouldFail is counted, including the one that was
    // failed.
    return counts_[static_cast<int>(kind)];
}

std::optional<RecordedCall> SystemCallFaults::injected() const {
    // At most one call is ever injected, because each class count only rises and so equals
    // fault_->nth once.
    for (const RecordedCall& call : calls_) {
        if (call.injected) {
            return call;
        }
    }
    return std::nullopt;
}

void SystemCallFaults::setHooks(std::function<void(CallClass)> before,
                                std::function<void(const RecordedCall&)> after) {
    before_ = std::move(before);
    after_ = std::move(after);
}

bool SystemCallFaults::shouldFail(CallClass kind) {
    if (before_) {
        before_(kind);
    }
    // Pre-increment makes the count 1-based to match Fault::nth: the first Read gives n == 1, so
    // Fault{Read, 1, EIO} fails that first read. The before hook runs before the count rises.
    const std::size_t n = ++counts_[static_cast<int>(kind)];
    if (!fault_ || fault_->kind != kind || fault_->nth != n) {
        return false;
    }
    errno = fault_->error;
    return true;
}

void SystemCallFaults::record(RecordedCall call) {
    // Descriptors are never removed from open_. When the system reuses a number, the later
    // successful open overwrites that entry, and the call is recorded and the hook run before
    // returning.
    if (call.kind == CallClass::Open && call.succeeded) {
        for (auto& entry : open_) {
            if (entry.first == call.fd) {
                entry.second = call;
                calls_.push_back(std::move(call));
                if (after_) {
                    after_(calls_.back());
                }
                return;
            }
        }
        open_.emplace_back(call.fd, call);
    } else if (call.fd >= 0 && call.kind != CallClass::Open) {
        for (const auto& entry : open_) {
            if (entry.first == call.fd) {
                call.openFlags = entry.second.openFlags;
            }
        }
    }
    calls_.push_back(std::move(call));
    if (after_) {
        after_(calls_.back());
    }
}

// This is a linear search that returns "" for a descriptor not opened while this object was
// recording.
std::string SystemCallFaults::pathOf(int fd) const {
    for (const auto& entry : open_) {
        if (entry.first == fd) {
            return entry.second.path;
        }
    }
    return std::string();
}

}  // namespace test_support
