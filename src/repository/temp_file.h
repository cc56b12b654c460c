#pragma once
// A uniquely named file created for this process alone.
//
// The template is a path whose file name ends in a run of "X" (the
// repository's are "keyXXXXXXXX" and "registryXXXXXXXX"); every "X" of that
// run is replaced by a letter or digit, and the file is created with
// O_CREAT|O_EXCL and mode 0600, so no other process or earlier file can be
// opened by mistake. The file stays after the object is gone unless
// setRemoveOnDestroy(true) was called: callers that move the file into place
// set it while the file is still a draft and clear it once the move is done,
// so every failure path, including an exception unwinding, deletes the draft.

#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>
#include <memory>
#include <string>

namespace kelmar {
namespace key {
namespace impl {

using OFstream = boost::iostreams::stream<boost::iostreams::file_descriptor_sink>;

}  // namespace impl

// `pathTemplate` with its run of "X" filled in as TempFile fills it, without
// creating anything: for a name that has to be known before its file is made
// (and written down in a change record first). The caller makes sure the
// name is free. REQUIRES: the run has at least six "X".
std::string drawName(const std::string& pathTemplate);

// Writes `bytes` to the open file `fd` (named `path` in messages) and syncs
// them to disk. Throws FilesystemError "Cannot write" with `path` and the
// errno of the write or the sync that failed.
void writeAndSync(int fd, const std::string& path, const std::string& bytes);

class TempFile {
  public:
    // Throws FilesystemError "mkstemp failed" with the template and errno.
    explicit TempFile(const std::string& pathTemplate);

    // The file at `path` itself, a name drawn before (drawName) and written
    // down where recovery looks for it, created as the template's would be
    // (O_CREAT|O_EXCL, mode 0600). Throws FilesystemError "mkstemp failed"
    // with `path` and errno (EEXIST when something is there).
    enum ExactName { kExactName };
    TempFile(const std::string& path, ExactName);
    ~TempFile();

    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // -1 once the file is closed.
    int descriptor() const { return descriptor_; }
    // REQUIRES: not closed.
    impl::OFstream& stream() { return *stream_; }

    bool removeOnDestroy() const { return removeOnDestroy_; }
    void setRemoveOnDestroy(bool remove) { removeOnDestroy_ = remove; }

    // Flushes and closes the stream (and with it the descriptor). Idempotent.
    void close();

    // Writes `bytes` after whatever went through stream(), syncs them to disk
    // and closes. Throws FilesystemError "Cannot write" with path() and the
    // errno of the write, sync or close that failed (0 only when the stream
    // failed without a system call failing).
    void writeDurably(const std::string& bytes);

  private:
    int descriptor_ = -1;
    std::string path_;
    std::shared_ptr<impl::OFstream> stream_;
    bool removeOnDestroy_ = false;
};

}  // namespace key
}  // namespace kelmar
