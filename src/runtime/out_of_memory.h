#pragma once
// Running out of memory is an error like any other: the command ends with
// exit code 1 and says so on standard error, it never aborts.
//
// The program's new handler turns every failed allocation into OutOfMemory,
// which unwinds like any error (temporary folders removed, the repository
// lock released, the change record left for the next command) and which the
// front end reports. The exception itself needs memory, which the C++
// runtime keeps a small emergency pool for; that pool is taken from the heap
// at start-up, so until an allocation has been seen to succeed the handler
// does not throw but writes the message and ends the process with exit
// code 1 itself. That is what happens when the address space is too small
// for the heap to start at all (a low `ulimit -v`). The same ending awaits
// an OutOfMemory that reaches a noexcept function, which would otherwise
// call abort(); nothing is unwound then, as after a kill.
//
// Calling sequence: install() before anything allocates (the program does
// it from its pre-initialisers), throwFromHereOn() at the start of main, and
// report() where the command's failure is decided.

#include <new>

namespace RunTime {
namespace out_of_memory {

// What a failed allocation throws once throwFromHereOn() has run.
class OutOfMemory : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "Out of memory"; }
};

// Makes the handler the process's new handler, and the terminate handler
// one that ends an uncaught OutOfMemory as above (others go on to the
// previous terminate handler).
void install() noexcept;

// From here on a failed allocation throws OutOfMemory, once the heap has
// served an allocation (checked here): the handler ends the process
// otherwise.
void throwFromHereOn() noexcept;

// Whether an allocation has failed in this process.
bool happened() noexcept;

// Writes "<program>: out of memory" on standard error, without allocating.
void report() noexcept;

}  // namespace out_of_memory
}  // namespace RunTime
