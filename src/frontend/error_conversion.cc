/*
 * Rethrows the exception in flight as a vexception carrying the frame's text, label and line, and
 * lets a thread cancellation pass through unchanged.
 */
#include "frontend/error_conversion.h"

#include <exception>

#include "runtime/thread_cancelation.h"
#include "runtime/vexception.h"

void rethrowAsVexception(const std::string& text, const std::string& label, int line) {
    try {
        // A bare throw rethrows the exception currently being handled, so the catch clauses below
        // can sort it by its type.
        throw;
    } catch (const std::exception& error) {
        throw vexception(error.what(), text, label, line);
    } catch (vexception& error) {
        error.addContext(text, label, line);
        throw;
    } catch (const cwrpexception& error) {
        throw vexception(error.text(), text, label, line);
    } catch (const ThreadCancelation::Canceled&) {
        throw;
    } catch (...) {
        throw vexception("Unexpected error", text, label, line);
    }
}
