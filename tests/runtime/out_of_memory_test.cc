#include "runtime/out_of_memory.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "support/sanitizer.h"

namespace out_of_memory = RunTime::out_of_memory;

namespace {

// More than any system gives: malloc refuses it at once, so operator new
// goes to the new handler.
volatile std::size_t tooMuch = std::size_t{1} << 62;

// Restores the new handler a test replaced.
class NewHandlerKept {
  public:
    NewHandlerKept() : saved_(std::get_new_handler()) {}
    ~NewHandlerKept() { std::set_new_handler(saved_); }
    NewHandlerKept(const NewHandlerKept&) = delete;
    NewHandlerKept& operator=(const NewHandlerKept&) = delete;

  private:
    std::new_handler saved_;
};

std::string expectedLine() {
    return std::string("^") + program_invocation_short_name + ": out of memory\n$";
}

// Before the heap has been seen to work (the process is still starting) the
// handler cannot count on room for an exception: it says so and ends the
// process with exit code 1, whoever asked for the memory.
TEST(OutOfMemoryDeathTest, BeforeTheProgramRunsAFailureEndsTheProcessWithOne) {
    if (test_support::kSanitizedAllocator) {
        GTEST_SKIP() << "the sanitizer's allocator answers a failed allocation itself";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
    EXPECT_EXIT(
        {
            out_of_memory::install();
            ::operator delete(::operator new(tooMuch));
        },
        ::testing::ExitedWithCode(1), expectedLine());
}

// Once the program runs, a failed allocation is an exception like any
// other, and the process remembers that memory ran out.
TEST(OutOfMemoryTest, OnceRunningAFailureThrowsOutOfMemory) {
    if (test_support::kSanitizedAllocator) {
        GTEST_SKIP() << "the sanitizer's allocator answers a failed allocation itself";
    }
    const NewHandlerKept kept;
    out_of_memory::install();
    out_of_memory::throwFromHereOn();
    try {
        ::operator delete(::operator new(tooMuch));
        FAIL() << "the allocation succeeded";
    } catch (const out_of_memory::OutOfMemory& error) {
        EXPECT_STREQ(error.what(), "Out of memory");
    }
    EXPECT_TRUE(out_of_memory::happened());
}

void allocateTooMuch() noexcept {
    ::operator delete(::operator new(tooMuch));
}

void (*volatile throwLogic)() = [] { throw std::logic_error("not memory"); };

void throwLogicError() noexcept {
    throwLogic();
}

// An OutOfMemory that meets a noexcept function cannot be caught above it:
// the process ends there, with exit code 1 and the message rather than
// abort(). Any other exception that does so still aborts.
TEST(OutOfMemoryDeathTest, OutOfMemoryInANoexceptFunctionEndsWithOne) {
    if (test_support::kSanitizedAllocator) {
        GTEST_SKIP() << "the sanitizer's allocator answers a failed allocation itself";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            out_of_memory::install();
            out_of_memory::throwFromHereOn();
            allocateTooMuch();
        },
        ::testing::ExitedWithCode(1), expectedLine());
    EXPECT_EXIT(
        {
            out_of_memory::install();
            throwLogicError();
        },
        ::testing::KilledBySignal(SIGABRT), "not memory");
}

TEST(OutOfMemoryDeathTest, ReportNamesTheProgram) {
    EXPECT_EXIT(
        {
            out_of_memory::report();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), expectedLine());
}

}  // namespace
