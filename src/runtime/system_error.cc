/*
 * Builds the exceptions for failed system calls. The constructor formats the message.
 * windowsErrorCode maps an errno to a Windows code, and throwSystemError uses that code to pick
 * the subclass to throw. The shorter overload gets its text from systemErrorText first.
 */
#include "runtime/system_error.h"

#include <cerrno>
#include <cstring>

// With systemText "X", code 2 and callText "open 'f'", the message is "X (Error code 2) at open
// 'f'".
vosexception::vosexception(int code, const std::string& systemText, const std::string& callText,
                           std::string label, int line)
    : vexception(systemText + " (Error code " + std::to_string(code) + ") at " + callText, "",
                 std::move(label), line),
      code_(code) {}

// EACCES and EPERM both map to 5. Any unlisted errno gives 0, so the plain vosexception is thrown.
int windowsErrorCode(int err) {
    switch (err) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM: return 5;
        case EBADF: return 6;
        case ENOMEM: return 14;
        case EBUSY: return 32;
        case EEXIST: return 80;
        case ENOTEMPTY: return 145;
        case EPIPE: return 232;
        default: return 0;
    }
}

std::string systemErrorText(int err) {
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    // A null result becomes "", which the last step turns into "Unknown error".
    std::string result = text ? text : "";
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) {
        result.pop_back();
    }
    return result.empty() ? "Unknown error" : result;
}

namespace {

template <class E>
[[noreturn]] void raise(int err, const std::string& systemText, const std::string& callText,
                        const std::string& label, int line) {
    // Throwing the concrete type E lets callers catch the subclass, and [[noreturn]] means no case
    // of the caller's switch falls through.
    throw E(err, systemText, callText, label, line);
}

}  // namespace

void throwSystemError(int err, const std::string& callText, const std::string& label, int line) {
    throwSystemError(err, systemErrorText(err), callText, label, line);
}

void throwSystemError(int err, const std::string& systemText, const std::string& callText,
                      const std::string& label, int line) {
    // ENOENT, for example, gives 2 and raises VFileNotFoundException. Of the classes declared,
    // only the nine listed here can come from this switch.
    switch (windowsErrorCode(err)) {
        case 2: raise<VFileNotFoundException>(err, systemText, callText, label, line);
        case 3: raise<VPathNotFoundException>(err, systemText, callText, label, line);
        case 5: raise<VAccessDeniedException>(err, systemText, callText, label, line);
        case 6: raise<VInvalidHandleException>(err, systemText, callText, label, line);
        case 14: raise<VOutOfMemoryException>(err, systemText, callText, label, line);
        case 32: raise<VSharingViolationException>(err, systemText, callText, label, line);
        case 80: raise<VFileExistsException>(err, systemText, callText, label, line);
        case 145: raise<VDirectoryNotEmptyException>(err, systemText, callText, label, line);
        case 232: raise<VPipeClosedException>(err, systemText, callText, label, line);
        default: raise<vosexception>(err, systemText, callText, label, line);
    }
}
