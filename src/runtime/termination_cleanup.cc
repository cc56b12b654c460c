#include "runtime/termination_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace RunTime {
namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// ---- the registry ------------------------------------------------------------

struct Slot {
    pid_t owner;  // the registering process; 0 for a free slot
    char path[PATH_MAX];
};

Slot slots[kTerminationRemovalSlots];

// Held by a writer for the length of a copy, with the signals blocked on its
// thread; taken by the handler for good, as the process ends right after.
std::atomic_flag registryBusy = ATOMIC_FLAG_INIT;

// The thread whose handler went on to end the process; 0 until then.
std::atomic<pid_t> endingThread{0};

void takeRegistry() noexcept {
    while (registryBusy.test_and_set(std::memory_order_acquire)) {
        sched_yield();
    }
}

// A writer's hold on the registry. The deferral comes first: the handler
// must never find the flag held by the very code it interrupted.
// Once the process is ending a writer gives up instead of waiting: the
// handler keeps the registry, and should a fault inside the handler have
// been turned into an exception (runtime/fault_translator.h), the code that
// unwinds must not wait for it forever.
class RegistryAccess {
  public:
    RegistryAccess() {
        while (registryBusy.test_and_set(std::memory_order_acquire)) {
            if (endingThread.load() != 0) {
                return;
            }
            sched_yield();
        }
        held_ = true;
    }
    ~RegistryAccess() {
        if (held_) {
            registryBusy.clear(std::memory_order_release);
        }
    }
    RegistryAccess(const RegistryAccess&) = delete;
    RegistryAccess& operator=(const RegistryAccess&) = delete;

    bool held() const { return held_; }

  private:
    DeferTerminationSignals defer_;
    bool held_ = false;
};

// ---- the handler ---------------------------------------------------------------

// The thread that installed the handlers; 0 when none are installed.
std::atomic<pid_t> handlingThread{0};

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) {
        sigaddset(&set, sig);
    }
    return set;
}

[[noreturn]] void endBySignal(int sig) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);  // pending: the handler runs with it blocked
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached: the default action of each of these signals ends the process.
    _exit(128 + sig);
}

void onTerminationSignal(int sig) {
    const int savedErrno = errno;
    const pid_t handler = handlingThread.load();
    // Sent on to the frame's thread, where deferrals hold. Should that fail
    // (a forked child, whose threads are not the parent's), act here.
    const pid_t self = gettid();
    if (handler != 0 && handler != self && tgkill(getpid(), handler, sig) == 0) {
        errno = savedErrno;
        return;
    }
    pid_t none = 0;
    if (endingThread.compare_exchange_strong(none, self)) {
        takeRegistry();
        const pid_t process = getpid();
        for (const Slot& slot : slots) {
            if (slot.owner == process) {
                removeTreeWithoutAllocation(slot.path);
            }
        }
        endBySignal(sig);
    }
    // This thread began ending the process before and was thrown out of the
    // handler by a fault turned into an exception: end without the registry.
    if (none == self) {
        endBySignal(sig);
    }
    // Another thread is ending the process.
    for (;;) {
        pause();
    }
}

// ---- removal without the heap ------------------------------------------------

bool isDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A depth-first walk that keeps, per open folder, its descriptor and the
// batch of entries last read from it, so returning from a subfolder goes on
// where the parent left off. Folders are read front to back only: an entry
// removed during the walk is then never seen twice nor makes another one
// skipped, whatever the file system's directory offsets mean.
class TreeRemoval {
  public:
    explicit TreeRemoval(const char* top) : top_(top) {}

    int run() noexcept {
        struct stat status;
        if (fstatat(AT_FDCWD, top_, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (!S_ISDIR(status.st_mode)) {
            return unlink(top_) == 0 ? 0 : errno;
        }
        // Whether that failed shows in the open that follows.
        if (fchmodat(AT_FDCWD, top_, S_IRWXU, 0) != 0) {
        }
        const int fd = openFolder(AT_FDCWD, top_);
        if (fd < 0) {
            return errno;
        }
        push(fd);
        while (depth_ > 0) {
            step();
        }
        return firstError_;
    }

  private:
    struct Level {
        int fd;
        long filled;   // bytes of `entries` from the last read
        long next;     // where the next entry to look at starts
        long current;  // where the entry being worked on starts
        alignas(dirent64) char entries[1024];
    };

    static int openFolder(int parent, const char* name) {
        int fd;
        do {
            fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    void note(int error) {
        if (firstError_ == 0 && error != ENOENT) {
            firstError_ = error;
        }
    }

    void push(int fd) {
        Level& level = levels_[depth_++];
        level.fd = fd;
        level.filled = level.next = level.current = 0;
    }

    // Closes the innermost folder and removes it from its parent.
    void pop() {
        close(levels_[--depth_].fd);
        if (depth_ == 0) {
            if (rmdir(top_) != 0) {
                note(errno);
            }
            return;
        }
        const Level& parent = levels_[depth_ - 1];
        const auto* entry = reinterpret_cast<const dirent64*>(parent.entries + parent.current);
        if (unlinkat(parent.fd, entry->d_name, AT_REMOVEDIR) != 0) {
            note(errno);
        }
    }

    // Reads the next batch of the innermost folder; false at its end.
    bool refill(Level& level) {
        long count;
        do {
            count = syscall(SYS_getdents64, level.fd, level.entries, sizeof level.entries);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            note(errno);
        }
        level.filled = count > 0 ? count : 0;
        level.next = 0;
        return count > 0;
    }

    static bool isFolder(int parent, const dirent64& entry) {
        if (entry.d_type != DT_UNKNOWN) {
            return entry.d_type == DT_DIR;
        }
        struct stat status;
        return fstatat(parent, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(status.st_mode);
    }

    // Deals with one entry of the innermost folder, or finishes that folder.
    void step() {
        Level& level = levels_[depth_ - 1];
        if (level.next >= level.filled && !refill(level)) {
            pop();
            return;
        }
        level.current = level.next;
        const auto* entry = reinterpret_cast<const dirent64*>(level.entries + level.current);
        level.next += entry->d_reclen;
        if (isDotEntry(entry->d_name)) {
            return;
        }
        if (!isFolder(level.fd, *entry)) {
            if (unlinkat(level.fd, entry->d_name, 0) != 0) {
                note(errno);
            }
            return;
        }
        if (depth_ == kTerminationRemovalDepth + 1) {
            note(ENAMETOOLONG);
            return;
        }
        // Extracted folders may lack write or search permission for their
        // owner. Whether opening one up failed shows in the open that follows.
        if (fchmodat(level.fd, entry->d_name, S_IRWXU, 0) != 0) {
        }
        const int child = openFolder(level.fd, entry->d_name);
        if (child < 0) {
            note(errno);
            return;
        }
        push(child);
    }

    const char* top_;
    Level levels_[kTerminationRemovalDepth + 1];
    int depth_ = 0;
    int firstError_ = 0;
};

}  // namespace

// ---- TerminationHandlers -------------------------------------------------------

TerminationHandlers::TerminationHandlers() {
    previousThread_ = handlingThread.exchange(gettid());
    struct sigaction ours = {};
    ours.sa_handler = onTerminationSignal;
    ours.sa_mask = terminationSignals();
    // Only a signal sent on to the frame's thread returns; the thread it
    // interrupted carries on as if nothing happened.
    ours.sa_flags = SA_RESTART;
    for (int i = 0; i < kCount; ++i) {
        struct sigaction current = {};
        if (sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        installed_[i] = sigaction(kSignals[i], &ours, &previous_[i]) == 0;
    }
}

TerminationHandlers::~TerminationHandlers() {
    for (int i = 0; i < kCount; ++i) {
        if (installed_[i]) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    handlingThread.store(previousThread_);
}

// ---- RemoveOnTermination ---------------------------------------------------------

RemoveOnTermination::RemoveOnTermination(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::string absolute = path;
    if (path[0] != '/') {
        char directory[PATH_MAX];
        if (getcwd(directory, sizeof directory) == nullptr) {
            return;
        }
        absolute = std::string(directory) + (directory[1] != '\0' ? "/" : "") + path;
    }
    if (absolute.size() >= PATH_MAX) {
        return;
    }
    RegistryAccess access;
    if (!access.held()) {
        return;
    }
    for (std::size_t i = 0; i < kTerminationRemovalSlots; ++i) {
        if (slots[i].owner == 0) {
            std::memcpy(slots[i].path, absolute.c_str(), absolute.size() + 1);
            slots[i].owner = getpid();
            slot_ = static_cast<int>(i);
            return;
        }
    }
}

RemoveOnTermination::RemoveOnTermination(RemoveOnTermination&& other) noexcept
    : slot_(other.slot_) {
    other.slot_ = -1;
}

RemoveOnTermination& RemoveOnTermination::operator=(RemoveOnTermination&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

RemoveOnTermination::~RemoveOnTermination() {
    release();
}

void RemoveOnTermination::release() noexcept {
    if (slot_ < 0) {
        return;
    }
    RegistryAccess access;
    if (access.held()) {
        slots[slot_].owner = 0;
    }
    slot_ = -1;
}

std::vector<std::string> registeredForRemoval() {
    std::vector<std::string> paths;
    RegistryAccess access;
    if (!access.held()) {
        return paths;
    }
    const pid_t self = getpid();
    for (const Slot& slot : slots) {
        if (slot.owner == self) {
            paths.emplace_back(slot.path);
        }
    }
    return paths;
}

// ---- DeferTerminationSignals ---------------------------------------------------

DeferTerminationSignals::DeferTerminationSignals() noexcept {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

DeferTerminationSignals::~DeferTerminationSignals() {
    // A signal that came meanwhile is delivered here, once the outermost
    // deferral puts back a mask without it.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

// ---- removal ---------------------------------------------------------------------

int removeTreeWithoutAllocation(const char* path) noexcept {
    return TreeRemoval(path).run();
}

}  // namespace RunTime
