#pragma once
// The codes processor faults carry on the platform the program was first
// written for. Both the fault translator (for its exception) and the crash
// report (for its header) name them; keeping them here lets the translator
// depend on the crash report and not the other way round.
//
//   access violation (SIGSEGV, SIGBUS)  0xc0000005
//   illegal instruction (SIGILL)        0xc000001d
//   integer divide by zero (SIGFPE)     0xc0000094
//   other arithmetic faults (SIGFPE)    0xc0000090

namespace faultcodes {
constexpr unsigned int kAccessViolation = 0xc0000005u;
constexpr unsigned int kIllegalInstruction = 0xc000001du;
constexpr unsigned int kIntegerDivideByZero = 0xc0000094u;
constexpr unsigned int kFloatInvalidOperation = 0xc0000090u;
}  // namespace faultcodes

// The code a fault signal maps to (see above), 0 for any other signal;
// `siCode` is siginfo_t::si_code. Async-signal-safe.
unsigned int faultCodeOf(int signal, int siCode);
