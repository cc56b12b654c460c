#pragma once
// System errors: a vexception that keeps the system error code (errno). The
// class is chosen by the meaning of the code, so callers can catch, say, a
// missing file as VFileNotFoundException. The message reads
//   <system text> (Error code <errno>) at <the failed call>

#include <string>

#include "runtime/vexception.h"

class vosexception : public vexception {
public:
    // `systemText` is the text for `code` (strerror for errno values, or a
    // library's own text where the failing call is not a system call).
    vosexception(int code, const std::string& systemText, const std::string& callText,
                 std::string label, int line);
    int code() const { return code_; }

private:
    int code_;
};

#define CORVENT_OS_EXCEPTION(Name)               \
    class Name : public vosexception {           \
    public:                                      \
        using vosexception::vosexception;        \
    }

CORVENT_OS_EXCEPTION(VFileNotFoundException);               // 2
CORVENT_OS_EXCEPTION(VPathNotFoundException);               // 3
CORVENT_OS_EXCEPTION(VAccessDeniedException);               // 5
CORVENT_OS_EXCEPTION(VInvalidHandleException);              // 6
CORVENT_OS_EXCEPTION(VOutOfMemoryException);                // 14
CORVENT_OS_EXCEPTION(VInvalidDriveException);               // 15
CORVENT_OS_EXCEPTION(VNotDosDiskException);                 // 26
CORVENT_OS_EXCEPTION(VSharingViolationException);           // 32
CORVENT_OS_EXCEPTION(VLockViolationException);              // 33
CORVENT_OS_EXCEPTION(VWrongDiskException);                  // 34
CORVENT_OS_EXCEPTION(VSharingBufferExceededException);      // 36
CORVENT_OS_EXCEPTION(VEOFException);                        // 38
CORVENT_OS_EXCEPTION(VFileExistsException);                 // 80
CORVENT_OS_EXCEPTION(VInsufficientBufferException);         // 122
CORVENT_OS_EXCEPTION(VInvalidNameException);                // 123
CORVENT_OS_EXCEPTION(VDirectoryNotEmptyException);          // 145
CORVENT_OS_EXCEPTION(VInvalidPathException);                // 161
CORVENT_OS_EXCEPTION(VAlreadyExistsException);              // 183
CORVENT_OS_EXCEPTION(VPipeClosedException);                 // 232
CORVENT_OS_EXCEPTION(VInvalidDirectoryNameException);       // 267
CORVENT_OS_EXCEPTION(VServiceDoesNotExistException);        // 1060
CORVENT_OS_EXCEPTION(VServiceMarkedForDeleteException);     // 1072
CORVENT_OS_EXCEPTION(VServiceAlreadyExistsException);       // 1073
CORVENT_OS_EXCEPTION(VNoneMappedException);                 // 1332
CORVENT_OS_EXCEPTION(VNoSuchMemberException);               // 1387
CORVENT_OS_EXCEPTION(VTrustedRelationshipFailureException); // 1789
CORVENT_OS_EXCEPTION(VPasswordTooShortException);           // 2245

#undef CORVENT_OS_EXCEPTION

// The Windows error code of the same meaning as an errno value (0 when there
// is none); it selects the exception class.
int windowsErrorCode(int err);

// The system's text for an errno value, trailing line breaks removed.
std::string systemErrorText(int err);

// Throws the class for `err` with the message "<strerror> (Error code <err>)
// at <callText>" and one context record (empty text, `label`, `line`).
[[noreturn]] void throwSystemError(int err, const std::string& callText, const std::string& label,
                                   int line);

// The same with a caller-supplied system text, for failures whose code is not
// an errno (the archive steps report code 1 with the archive library's text).
[[noreturn]] void throwSystemError(int err, const std::string& systemText,
                                   const std::string& callText, const std::string& label,
                                   int line);
