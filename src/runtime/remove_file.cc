#include "runtime/remove_file.h"

#include <errno.h>

#include <chrono>
#include <thread>

#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace {

// 0 when the file is gone (deleted now or absent already), else the errno.
int unlinkUnlessGone(const std::string& path) {
    const int error = RunTime::file_io::unlinkFile(path);
    return error == ENOENT ? 0 : error;
}

}  // namespace

void removeFile(const std::string& path, bool force, bool /*move*/, int retries, int delayMs) {
    int lastError = unlinkUnlessGone(path);
    if (lastError == 0) {
        return;
    }
    // A forced delete makes its second attempt after opening the file up,
    // and retries only without force. Opening up would mean lifting an
    // administrator's protection here, so a forced delete ends with the
    // first refusal.
    const int tries = force ? 0 : retries;
    for (int attempt = 0; attempt < tries; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if ((lastError = unlinkUnlessGone(path)) == 0) {
            return;
        }
    }
    throwSystemError(lastError, "DeleteFile '" + path + "'", "removeFile", __LINE__);
}
