// Fuzzes the archive driver over archives held in memory (a memfd, read by
// its /proc path): content detection, test and extraction as the intake runs
// them, in every format and compression libarchive reads, then the whole
// intake of the same bytes.
//
// Besides crashes, sanitizer reports and the RSS limit, it checks what the
// driver promises: only DriverError (DataLimitExceeded among them) escapes
// it; an extraction never leaves more file bytes than the data bound, also
// when it fails; the working directory is the same afterwards; and the intake
// fails only with its own errors (vexception), leaving no temporary folder.

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/intake/archive_driver.h"
#include "frontend/intake/key_data.h"
#include "frontend/intake/temp_folder.h"
#include "runtime/file_io.h"
#include "runtime/vexception.h"

namespace {

namespace file_io = RunTime::file_io;

// Small, so that a run that reaches the bound stays quick.
const uint64_t kDataLimit = 64 * 1024;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// A scratch folder for one input, which is also $TMPDIR; made afresh for
// each input and removed after it (libFuzzer ends without running exit
// handlers).
class Scratch {
  public:
    Scratch() {
        // In memory where there is a tmpfs for it: folders come and go per input.
        char inMemory[] = "/dev/shm/archive-driver-fuzz-XXXXXX";
        char onDisk[] = "/tmp/archive-driver-fuzz-XXXXXX";
        const char* name = ::mkdtemp(inMemory);
        if (name == nullptr && (name = ::mkdtemp(onDisk)) == nullptr) {
            fail("cannot make a scratch folder");
        }
        path_ = name;
        ::setenv("TMPDIR", name, 1);
    }
    ~Scratch() { file_io::removeTree(path_, true, nullptr); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The bytes of the regular files below `folder` (their sizes, holes included).
uint64_t bytesBelow(const std::string& folder) {
    std::vector<std::string> names;
    if (file_io::listDirectory(folder, names) != 0) {
        return 0;
    }
    uint64_t total = 0;
    for (const std::string& name : names) {
        const std::string path = file_io::joinPath(folder, name);
        struct stat status;
        if (file_io::statPath(path, status, false) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            total += bytesBelow(path);
        } else if (S_ISREG(status.st_mode)) {
            total += static_cast<uint64_t>(status.st_size);
        }
    }
    return total;
}

std::string workingDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// An input as a file that the driver opens by name.
class MemoryFile {
  public:
    MemoryFile(const uint8_t* data, size_t size) {
        fd_ = ::memfd_create("archive", MFD_CLOEXEC);
        if (fd_ < 0 || file_io::writeAll(fd_, data, size) != 0) {
            fail("cannot write the input to a memfd");
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_ = -1;
};

template <class Step>
void expectOnlyDriverErrors(const char* name, Step step) {
    try {
        step();
    } catch (const Archive::DriverError&) {
    } catch (const std::exception& e) {
        fail(std::string(name) + " raised " + e.what());
    }
}

void driveArchive(const std::string& path, const Scratch& scratch) {
    const Archive::Driver driver(path, kDataLimit);
    if (driver.content() == Archive::Content::Unknown) {
        try {
            driver.test();
            fail("test() of unknown content succeeded");
        } catch (const Archive::DriverError&) {
        }
        return;
    }
    expectOnlyDriverErrors("test()", [&] { driver.test(); });

    const std::string before = workingDirectory();
    const std::string folder = file_io::joinPath(scratch.path(), "out");
    if (file_io::makeDirectory(folder, 0700) != 0) {
        fail("cannot make the extraction folder");
    }
    expectOnlyDriverErrors("extractTo()", [&] { driver.extractTo(folder); });
    if (workingDirectory() != before) {
        fail("the working directory was not restored");
    }
    const uint64_t written = bytesBelow(folder);
    if (written > kDataLimit) {
        fail("extraction left " + std::to_string(written) + " bytes, past the bound of " +
             std::to_string(kDataLimit));
    }
    RunTime::removeDir(folder, true);
}

void runIntake(const std::string& path, const Scratch& scratch) {
    try {
        RunTime::KeyData::convertFile(path);
    } catch (const vexception&) {
    } catch (const std::exception& e) {
        fail(std::string("the intake raised ") + e.what());
    }
    std::vector<std::string> left;
    if (file_io::listDirectory(scratch.path(), left) != 0 || !left.empty()) {
        fail("the intake left " + (left.empty() ? std::string("?") : left.front()) +
             " in the temporary directory");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Scratch scratch;
    const MemoryFile input(data, size);
    driveArchive(input.path(), scratch);
    runIntake(input.path(), scratch);
    return 0;
}
