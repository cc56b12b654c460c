/*
 * Tests runTranslatingFaults, which runs a body and hands back its result, but turns a fault
 * signal raised inside the body into a cwrpexception that carries a code. codeOf wraps a faulting
 * function and returns the code it caught. Each case checks that code and also the report that
 * CrashDumpInfo writes for the fault. Other tests check that plain results and C++ exceptions pass
 * through unchanged and that nested calls each catch their own fault. They also check that a
 * failed dump is logged through the LogManager sinks, that a fault after the call has returned
 * still kills the process with its signal, and how faultCodeOf maps a signal and its si_code.
 */
#include "runtime/fault_translator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "runtime/crash_dump.h"
#include "runtime/log_manager.h"
#include "runtime/vexception.h"
#include "support/config_store.h"
#include "support/files.h"

namespace {

// The faults are the point here, so the undefined-behaviour checker of a
// sanitizer build must let them happen.
__attribute__((no_sanitize("undefined"))) void writeThroughNull() {
    // Both the pointer and what it points at are volatile, so the compiler can neither prove the
    // store away nor drop it, and the write really reaches address zero.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

__attribute__((no_sanitize("undefined"))) void divideByZero() {
    // Volatile operands keep the division from being folded at compile time, so the division
    // happens at run time.
    volatile int one = 1;
    volatile int zero = 0;
    volatile int quotient = one / zero;
    (void)quotient;
}

// Deep enough to run off the end of the stack.
int overflowStack(int depth) {
    // Each frame holds 4096 bytes, so the stack limit is reached after comparatively few calls.
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) {
        return 0;  // never: keeps the compiler from calling the recursion endless
    }
    // Using frame[0] after the recursive call keeps it from being a tail call, so every frame
    // stays on the stack.
    return overflowStack(depth + 1) + frame[0];
}

// The code a faulting body leaves with, or 0 when it left otherwise.
unsigned int codeOf(void (*fault)()) {
    try {
        // The body returns 0 only to give the lambda a result type, since runTranslatingFaults
        // returns what the body returns.
        runTranslatingFaults([&] {
            fault();
            return 0;
        });
    } catch (const cwrpexception& e) {
        return e.code();
    }
    // Reached only when the body returned normally; any other exception passes out of codeOf.
    return 0;
}

TEST(FaultTranslatorTest, FaultsBecomeStructuredExceptionsWithADumpEach) {
    struct Case {
        const char* what;
        void (*fault)();
        int signal;
        unsigned int code;
    };
    // A raised SIGFPE expects a different code from a real division by zero, because raise() does
    // not set the FPE_INTDIV si_code that faultCodeOf singles out (see CodeOfEachSignal). The trap
    // and division cases are limited to x86, where they raise SIGILL and SIGFPE.
    const Case cases[] = {
        {"null write", writeThroughNull, SIGSEGV, 0xc0000005},
        {"raised SIGSEGV", [] { raise(SIGSEGV); }, SIGSEGV, 0xc0000005},
        {"raised SIGBUS", [] { raise(SIGBUS); }, SIGBUS, 0xc0000005},
        {"raised SIGILL", [] { raise(SIGILL); }, SIGILL, 0xc000001d},
#if defined(__x86_64__) || defined(__i386__)
        {"trap instruction", [] { __builtin_trap(); }, SIGILL, 0xc000001d},
        {"integer division by zero", divideByZero, SIGFPE, 0xc0000094},
#endif
        {"raised SIGFPE", [] { raise(SIGFPE); }, SIGFPE, 0xc0000090},
        {"stack overflow", [] { overflowStack(0); }, SIGSEGV, 0xc0000005},
    };
    test_support::ScratchProduct product;
    CrashDumpInfo dumps;
    // Every case reads a dump, so nothing else can be checked without an enabled facility.
    ASSERT_TRUE(dumps.enabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptying the dump folder before each case makes sure that lastFileName refers to this
        // case's dump and not to one left over.
        test_support::removeTree(dumps.location());
        test_support::makeDirectories(dumps.location());

        EXPECT_EQ(codeOf(c.fault), c.code);

        std::string report = test_support::readFile(dumps.lastFileName());
        // The report must name the signal number followed by " (", for example "Signal: " plus
        // SIGSEGV's number.
        EXPECT_NE(report.find("Signal: " + std::to_string(c.signal) + " ("), std::string::npos)
            << report;
        EXPECT_NE(report.find("runtime_tests"), std::string::npos);
    }
}

TEST(FaultTranslatorTest, TextOfTheTranslatedFault) {
    // Building a cwrpexception from the caught code shows that its text is a fixed prefix followed
    // by the code in hex.
    EXPECT_EQ(cwrpexception(codeOf(writeThroughNull)).text(), "C structured exception: 0xc0000005");
}

TEST(FaultTranslatorTest, OrdinaryResultsAndExceptionsPassThrough) {
    EXPECT_EQ(runTranslatingFaults([] { return 7; }), 7);
    // An exception that is not a fault comes out with its own type.
    EXPECT_THROW(runTranslatingFaults([]() -> int { throw std::runtime_error("plain"); }),
                 std::runtime_error);
    try {
        runTranslatingFaults([]() -> int { throw vexception("mine", "", "A::b", 3); });
        ADD_FAILURE() << "no exception";
    } catch (const vexception& e) {
        // report() puts the message first and then an "at" line built from the context name and
        // line number given to vexception.
        EXPECT_EQ(e.report(), "mine\n   at (A::b line 3)");
    }
}

TEST(FaultTranslatorTest, NestedCallsCatchTheirOwnFaults) {
    int innerCode = 0;
    int result = runTranslatingFaults([&] {
        try {
            runTranslatingFaults([] {
                writeThroughNull();
                return 1;
            });
        } catch (const cwrpexception& e) {
            innerCode = static_cast<int>(e.code());
        }
        // The inner fault was caught inside the outer body, so the outer call sees a normal
        // return.
        return 5;  // the outer call goes on normally
    });
    EXPECT_EQ(result, 5);
    EXPECT_EQ(static_cast<unsigned int>(innerCode), 0xc0000005u);

    // After the inner call has ended, the outer one gets the fault.
    unsigned int outerCode = 0;
    try {
        runTranslatingFaults([] {
            // The inner call completes before the signal, so it must hand fault handling back to
            // the outer call; otherwise the SIGILL below would not reach the outer catch.
            runTranslatingFaults([] { return 0; });
            raise(SIGILL);
            return 0;
        });
    } catch (const cwrpexception& e) {
        outerCode = e.code();
    }
    EXPECT_EQ(outerCode, 0xc000001du);
}

TEST(FaultTranslatorTest, WithoutDumpFacilityFaultsAreStillTranslated) {
    // No CrashDumpInfo exists here, so active() is null, and translation must not depend on the
    // dump facility.
    ASSERT_EQ(CrashDumpInfo::active(), nullptr);
    EXPECT_EQ(codeOf([] { raise(SIGSEGV); }), 0xc0000005u);
}

TEST(FaultTranslatorTest, FailedDumpIsLoggedAndTheFaultStillTranslated) {
    test_support::ScratchProduct product;
    // The reset before and after keeps the journal from seeing other tests' log entries, and it
    // keeps the journal from staying installed after this test.
    LogManager::instance().resetForTesting();
    struct Journal : LogSink {
        void write(int, const std::string&) override {}
        // Only the last context record of each logged vexception is kept, and the test expects
        // exactly one.
        void write(int, const vexception& e) override { contexts.push_back(e.context().back()); }
        std::vector<ContextRecord> contexts;
    };
    auto journal = std::make_shared<Journal>();
    LogManager::instance().sinks.push_back(journal);
    CrashDumpInfo dumps;
    // With the dump folder removed, writing the dump fails; the failure must be logged and the
    // fault still translated.
    test_support::removeTree(dumps.location());

    // Standard output is captured around the fault and then discarded.
    testing::internal::CaptureStdout();
    EXPECT_EQ(codeOf(writeThroughNull), 0xc0000005u);
    testing::internal::GetCapturedStdout();
    LogManager::instance().resetForTesting();

    ASSERT_EQ(journal->contexts.size(), 1u);
    EXPECT_EQ(journal->contexts[0].text,
              "Unable to call internalDumpMiniDump(" + std::string(dumps.lastFileName()) + ")");
}

// A fault outside any translating call is not swallowed: the process dies of
// it as it would without the translator.
TEST(FaultTranslatorTest, FaultOutsideTheCallKillsTheProcess) {
    struct Case {
        const char* what;
        void (*fault)();
        int signal;
    };
    const Case cases[] = {{"null write", writeThroughNull, SIGSEGV},
                          {"raised SIGFPE", [] { raise(SIGFPE); }, SIGFPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t pid = fork();
        if (pid == 0) {
            // A core limit of zero keeps the child, which is about to die, from writing a core
            // file.
            rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            // The call starts and returns before the fault, so the fault happens outside any
            // translating call.
            runTranslatingFaults([] { return 0; });
            c.fault();
            // Reached only if the fault was swallowed; an exit status of 0 is what the parent
            // checks against.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fault was swallowed";
#ifndef __SANITIZE_ADDRESS__
        // (A sanitizer build's own handler had the signal before and ends the
        // process its own way.)
        ASSERT_TRUE(WIFSIGNALED(status));
        // The child must die of the same signal that the fault raised.
        EXPECT_EQ(WTERMSIG(status), c.signal);
#endif
    }
}

TEST(FaultTranslatorTest, CodeOfEachSignal) {
    struct Case {
        int signal, siCode;
        unsigned int code;
    };
    // For SIGFPE the si_code picks the code: FPE_INTDIV has its own code, and the other SIGFPE
    // codes share one. SIGABRT is not translated and gives 0.
    const Case cases[] = {{SIGSEGV, SEGV_MAPERR, 0xc0000005},
                          {SIGBUS, BUS_ADRERR, 0xc0000005},
                          {SIGILL, ILL_ILLOPC, 0xc000001d},
                          {SIGFPE, FPE_INTDIV, 0xc0000094},
                          {SIGFPE, FPE_INTOVF, 0xc0000090},
                          {SIGFPE, FPE_FLTDIV, 0xc0000090},
                          {SIGABRT, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(faultCodeOf(c.signal, c.siCode), c.code) << c.signal << "/" << c.siCode;
    }
}

}  // namespace
