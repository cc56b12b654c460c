#include "runtime/fault_translator.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

// The translator writes its report through the crash-dump facility; the
// report needs only the fault codes (fault_codes.h), never the translator.
#include "runtime/crash_dump.h"
#include "runtime/vexception.h"

namespace {

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// One active runTranslatingFaults call; the innermost of each thread gets
// that thread's faults.
struct Frame {
    sigjmp_buf resume;
    Frame* outer = nullptr;
    volatile sig_atomic_t signal = 0;
    volatile int siCode = 0;
    volatile int dumpError = 0;
    volatile sig_atomic_t faulted = 0;
};

thread_local Frame* innermost = nullptr;

// The signal handler runs on its own stack, so a stack overflow reaches it.
// The stack lives as long as the thread and is unregistered before it goes.
class AlternateStack {
  public:
    AlternateStack() {
        stack_t current = {};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            return;  // someone else's stack is in place already
        }
        long minimum = sysconf(_SC_SIGSTKSZ);
        memory_.resize(std::max<long>(minimum > 0 ? minimum : 0, 64 * 1024));
        stack_t ours = {};
        ours.ss_sp = memory_.data();
        ours.ss_size = memory_.size();
        installed_ = sigaltstack(&ours, nullptr) == 0;
    }
    ~AlternateStack() {
        if (installed_) {
            stack_t off = {};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
    }

  private:
    std::vector<char> memory_;
    bool installed_ = false;
};

void ensureAlternateStack() {
    thread_local AlternateStack stack;
}

struct sigaction previousActions[NSIG];

// A fault outside any translating call: give the signal back to whoever had
// it before and let it strike again there.
void passOn(int sig, const siginfo_t* info) {
    sigaction(sig, &previousActions[sig], nullptr);
    if (info->si_code <= 0) {
        raise(sig);  // sent, not caused by the instruction: it would not recur
    }
}

void onFault(int sig, siginfo_t* info, void* ucontext) {
    Frame* frame = innermost;
    if (!frame) {
        passOn(sig, info);
        return;
    }
    if (!frame->faulted) {
        // A fault while writing the report comes back here (SA_NODEFER) and
        // skips straight to the jump.
        frame->faulted = 1;
        frame->signal = sig;
        frame->siCode = info->si_code;
        CrashDumpInfo* dumps = CrashDumpInfo::active();
        if (dumps && dumps->enabled()) {
            int savedErrno = errno;
            frame->dumpError = dumps->writeReport(FaultContext{sig, info, ucontext});
            errno = savedErrno;
        }
    }
    siglongjmp(frame->resume, 1);
}

// Installs the handler for every fault signal that is not already ours; done
// on every call, so a handler installed by someone else meanwhile is
// chained rather than lost.
void ensureHandlers() {
    static std::mutex installing;
    std::lock_guard<std::mutex> guard(installing);
    for (int sig : kFaultSignals) {
        struct sigaction current = {};
        sigaction(sig, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onFault) {
            continue;
        }
        struct sigaction ours = {};
        ours.sa_sigaction = onFault;
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&ours.sa_mask);
        sigaction(sig, &ours, &previousActions[sig]);
    }
}

class InnermostFrame {
  public:
    explicit InnermostFrame(Frame& frame) : frame_(frame) { frame_.outer = innermost; }
    ~InnermostFrame() { innermost = frame_.outer; }

  private:
    Frame& frame_;
};

[[noreturn]] void leaveAfterFault(const Frame& frame) {
    if (frame.dumpError) {
        if (CrashDumpInfo* dumps = CrashDumpInfo::active()) {
            dumps->logDumpFailure(frame.dumpError, dumps->lastFileName());
        }
    }
    throw cwrpexception(faultCodeOf(frame.signal, frame.siCode));
}

}  // namespace

int runTranslatingFaults(const std::function<int()>& body) {
    ensureAlternateStack();
    ensureHandlers();
    Frame frame;
    InnermostFrame scope(frame);
    if (sigsetjmp(frame.resume, 1) != 0) {
        innermost = frame.outer;
        leaveAfterFault(frame);
    }
    innermost = &frame;
    return body();
}
