#include "runtime/std_output.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "runtime/console_output.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace RunTime {
namespace File {

namespace {

constexpr size_t kChunk = 4096;

// One write per chunk: a short write is reported, not completed.
void writeChunk(int descriptor, const char* data, size_t size) {
    size_t written = 0;
    if (const int error = file_io::writeSome(descriptor, data, size, written)) {
        if (error == EPIPE) {
            return;
        }
        throwSystemError(error, "Unable to write to file", "RunTime::File::write", __LINE__);
    }
    if (written != size) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "Unable to write to file (%d) bytes, written only (%d) bytes",
                      static_cast<int>(size), static_cast<int>(written));
        throw vexception(text, "", "RunTime::File::write", __LINE__);
    }
}

}  // namespace

OutputHandle::~OutputHandle() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

OutputHandle openSdtOutput() {
    // A standard output closed at start holds a placeholder, which a
    // duplicate must not pass for the console.
    if (standardOutputWasClosed()) {
        throwSystemError(EBADF, "Unable to duplicate console output handle",
                         "RunTime::File::openSdtOutput", __LINE__);
    }
    int descriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        throwSystemError(errno, "Unable to duplicate console output handle",
                         "RunTime::File::openSdtOutput", __LINE__);
    }
    return OutputHandle(descriptor);
}

void write(const OutputHandle& handle, const std::string& bytes) {
    // The reader going away must come back as EPIPE, not end the process.
    BrokenPipeIgnored guard;
    for (size_t offset = 0; offset < bytes.size(); offset += kChunk) {
        size_t size = std::min(kChunk, bytes.size() - offset);
        writeChunk(handle.descriptor(), bytes.data() + offset, size);
    }
}

}  // namespace File
}  // namespace RunTime
