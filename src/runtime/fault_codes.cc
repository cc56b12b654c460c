/*
 * Maps a fault signal, and for SIGFPE its si_code, to a fault code from fault_codes.h; any other
 * signal gives 0.
 */
#include "runtime/fault_codes.h"

#include <signal.h>

unsigned int faultCodeOf(int signal, int siCode) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
            return faultcodes::kAccessViolation;
        case SIGILL:
            return faultcodes::kIllegalInstruction;
        case SIGFPE:
            // Any SIGFPE cause other than FPE_INTDIV gets the invalid-operation code.
            return siCode == FPE_INTDIV ? faultcodes::kIntegerDivideByZero
                                        : faultcodes::kFloatInvalidOperation;
        default:
            return 0;
    }
}
