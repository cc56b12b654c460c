// Builds the application object and hands the process to the console frame.

#include <new>

#include "frontend/console_main.h"
#include "frontend/corvent.h"
#include "runtime/out_of_memory.h"

namespace {

// The new handler goes in before the shared libraries' initialisers run: an
// allocation that fails that early ends the process with exit code 1 and a
// message, not with abort().
void installOutOfMemoryHandler(int, char**, char**) {
    RunTime::out_of_memory::install();
}

using PreInitialiser = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) const PreInitialiser kOutOfMemoryHandler =
    installOutOfMemoryHandler;

}  // namespace

int main(int argc, char** argv) {
    RunTime::out_of_memory::throwFromHereOn();
    try {
        Corvent app;
        return consoleMain(app, argc, argv);
    } catch (const std::bad_alloc&) {
        RunTime::out_of_memory::report();
        return 1;
    }
}
