#include "runtime/out_of_memory.h"

#include <errno.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace RunTime {
namespace out_of_memory {

namespace {

std::atomic<bool> throwing{false};
std::atomic<bool> failed{false};
std::terminate_handler previousTerminate = nullptr;

void writeAll(const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // standard error gone: the exit code still tells
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void handler() {
    failed = true;
    if (throwing) {
        throw OutOfMemory();
    }
    report();
    ::_exit(1);
}

// An OutOfMemory that reaches a noexcept function (a destructor, say) ends
// the process there, without unwinding: like any other, but with exit code
// 1 and the message instead of abort(). The exception's type is asked for
// without allocating, since memory has run out.
[[noreturn]] void onTerminate() noexcept {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type != nullptr && (*type == typeid(OutOfMemory) || *type == typeid(std::bad_alloc))) {
        failed = true;
        report();
        ::_exit(1);
    }
    if (previousTerminate != nullptr) {
        previousTerminate();
    }
    std::abort();
}

}  // namespace

void install() noexcept {
    std::set_new_handler(handler);
    const std::terminate_handler previous = std::set_terminate(onTerminate);
    if (previous != onTerminate) {
        previousTerminate = previous;
    }
}

void throwFromHereOn() noexcept {
    // malloc, not new: a failure here must not come back to the handler.
    void* probe = std::malloc(64);
    if (probe != nullptr) {
        std::free(probe);
        throwing = true;
    }
}

bool happened() noexcept {
    return failed;
}

void report() noexcept {
    // Set by the C library before main from argv[0], so it needs no heap.
    const char* name = program_invocation_short_name;
    writeAll(name, std::strlen(name));
    static const char kText[] = ": out of memory\n";
    writeAll(kText, sizeof kText - 1);
}

}  // namespace out_of_memory
}  // namespace RunTime
