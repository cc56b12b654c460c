#pragma once
// The archive driver: libarchive, in process. It answers the questions the
// key intake asks of an archive: is the type known, what does the file hold,
// is it readable to its end, and extract it into a folder.
//
// Only real archive formats and compressed streams count; libarchive's raw
// and mtree readers, which take any text, are never used for detection, so a
// plain or armoured key is never mistaken for an archive. A compressed stream
// that holds no archive (a plain .gz) is one file, named after the archive
// without its compression extension.
//
// Everything an archive unpacks to is bounded. The entries of one archive may
// deliver `dataLimit` bytes together, counted as each entry's extent: the end
// of its last data block (holes of a sparse entry included) or its declared
// size, whichever is larger, so neither a sparse entry nor a header that
// understates the data gets past the bound. The decompressed stream that a
// format reader sees may hold twice `dataLimit` (room for the format's own
// headers); it is measured before any format reader runs, since a reader
// skips what it does not deliver (padding, ignored headers) without asking.
// Every step stops where the bound is reached instead of reading on.
//
// So does the count of entries: the archive carries one file, so the driver
// stops at the first folder or second file it meets (the one-file rule) and
// reads no more than kMaxArchiveEntries entries in all; an archive of a
// hundred thousand empty entries costs no more than one of two.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "frontend/intake/source_size.h"

namespace Archive {

// A failure reported by the archive library; what() is the library's text.
class DriverError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The archive unpacks to more than its bound allows.
class DataLimitExceeded : public DriverError {
  public:
    using DriverError::DriverError;
};

// The most entries the driver reads from one archive, counting repeats of
// its one file and "./" folder entries; past it the archive is refused.
// Nothing else can pile up: the one-file rule (see Driver::extractTo) stops
// at the first folder and at a second file.
constexpr std::size_t kMaxArchiveEntries = 1000;

// Whether the file name of `path` ends in an extension of a known archive
// type (arj, gz, rar, tar, tbz, tgz, zip; any letter case).
bool hasKnownExtension(const std::string& path);

// libarchive's gzip reader does not compare the CRC and length in each
// member's trailer with the data, so test() decompresses a gzip file once
// more by a reader that does. Raises DriverError when a trailer does not
// match or the data is corrupt, and DataLimitExceeded as soon as more than
// `limit` bytes have come out. The second form reads gzip data in memory.
void verifyGzipTrailers(const std::string& path, uint64_t limit);
void verifyGzipBytes(const std::string& bytes, uint64_t limit);

// The archive holds a folder, or a second file: extractTo() refuses it
// before writing the entry.
class NotOneFile : public DriverError {
  public:
    using DriverError::DriverError;
};

enum class Content { Archive, CompressedFile, Unknown };

class Driver {
  public:
    // Looks at the content of the file at `path`; never raises. A compressed
    // stream that decompresses past the bound is taken for a compressed file
    // without looking further; test() refuses it.
    explicit Driver(std::string path, uint64_t dataLimit = RunTime::KeyData::kMaxSourceSize);
    // The same for an archive already read into `bytes` (from a pipe, which
    // cannot be read twice); `path` only names it. `bytes` must outlive the
    // driver.
    Driver(std::string path, const std::string& bytes,
           uint64_t dataLimit = RunTime::KeyData::kMaxSourceSize);

    Content content() const { return content_; }

    // Reads every entry to its end, up to the first entry that extractTo()
    // refuses: nothing after that is ever extracted, so nothing after it is
    // read. Raises DataLimitExceeded past the bound and DriverError on any
    // other failure, including content that is no archive libarchive can
    // read and more than kMaxArchiveEntries entries.
    void test() const;

    // Extracts the archive's one file into the folder open in `folder`,
    // overwriting. Entries are taken in order:
    //  - entries that are neither a regular file nor a folder (links,
    //    devices, pipes), and paths that are absolute or hold "..", raise
    //    DriverError, so nothing is written or read outside the folder;
    //  - a folder entry for the folder itself ("." or "./") is passed over;
    //  - any other folder, a file inside a folder, or a file whose name
    //    differs from the first file's raises NotOneFile before anything of
    //    it is written (a repeat of the first file's name overwrites it).
    // Raises DataLimitExceeded before writing past the bound, DriverError
    // past kMaxArchiveEntries entries and on any other failure, among them
    // every write that does not store its whole block (the text then ends in
    // the system's reason, such as "No space left on device").
    //
    // The working directory is the folder for the duration (fchdir to
    // `folder`), because that is how libarchive's secure-extraction checks
    // see paths relative to the target, whatever its name now leads to; it
    // is restored before returning or raising.
    void extractTo(int folder) const;
    // The same into the folder at `folder`, opened without following a link.
    void extractTo(const std::string& folder) const;

    // The name the single file of a compressed stream is extracted as.
    std::string compressedFileName() const;

  private:
    void detect();

    std::string path_;
    const std::string* bytes_ = nullptr;  // the archive in memory, or null: read path_
    uint64_t dataLimit_;
    Content content_ = Content::Unknown;
    bool streamTooLarge_ = false;
    bool wholeZip_ = false;    // a zip may be read from its central directory
    std::string detectError_;  // why the content is Unknown
};

}  // namespace Archive
