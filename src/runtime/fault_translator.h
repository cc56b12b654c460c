#pragma once
// Turns processor faults inside a stretch of code into an ordinary exception.
//
// runTranslatingFaults runs `body`. When SIGSEGV, SIGBUS, SIGILL or SIGFPE is
// raised on the calling thread while `body` runs, the signal handler (on an
// alternate stack, so a stack overflow is caught too) writes a crash report
// through the active CrashDumpInfo, jumps back to this frame and the call
// leaves with cwrpexception carrying the code the fault had on the platform the
// program was first written for:
//   access violation (SIGSEGV, SIGBUS)  0xc0000005
//   illegal instruction (SIGILL)        0xc000001d
//   integer divide by zero (SIGFPE)     0xc0000094
//   other arithmetic faults (SIGFPE)    0xc0000090
//
// Calls nest: a fault is delivered to the innermost call of its thread. Any
// exception thrown by `body` passes through unchanged.
//
// Cost of the jump: destructors of the frames between the fault and this call
// do not run (a faulting stack cannot be unwound safely). Resources they held
// stay held until the process ends, which it does right after the command.
//
// A fault on a thread that is not inside runTranslatingFaults is passed on to
// whatever handled the signal before (by default the process dies).

#include <functional>

#include "runtime/fault_codes.h"

int runTranslatingFaults(const std::function<int()>& body);
