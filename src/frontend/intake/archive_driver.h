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

// Whether the file name of `path` ends in an extension of a known archive
// type (arj, gz, rar, tar, tbz, tgz, zip; any letter case).
bool hasKnownExtension(const std::string& path);

// libarchive's gzip reader does not compare the CRC and length in each
// member's trailer with the data, so test() decompresses a gzip file once
// more by a reader that does. Raises DriverError when a trailer does not
// match or the data is corrupt, and DataLimitExceeded as soon as more than
// `limit` bytes have come out.
void verifyGzipTrailers(const std::string& path, uint64_t limit);

enum class Content { Archive, CompressedFile, Unknown };

class Driver {
  public:
    // Looks at the content of the file at `path`; never raises. A compressed
    // stream that decompresses past the bound is taken for a compressed file
    // without looking further; test() refuses it.
    explicit Driver(std::string path, uint64_t dataLimit = RunTime::KeyData::kMaxSourceSize);

    Content content() const { return content_; }

    // Reads every entry to its end. Raises DataLimitExceeded past the bound
    // and DriverError on any other failure, including content that is no
    // archive libarchive can read.
    void test() const;

    // Extracts everything into the existing folder `folder`, overwriting.
    // Entries with ".." components, absolute paths or paths through symbolic
    // links are refused, and so is every entry that is neither a regular
    // file nor a folder (links, devices, pipes), so nothing is written or
    // read outside `folder`. Raises DataLimitExceeded before writing past
    // the bound, and DriverError on any other failure, among them every write
    // that does not store its whole block (the text then ends in the
    // system's reason, such as "No space left on device").
    //
    // The working directory is changed to `folder` for the duration, because
    // that is how libarchive's secure-extraction checks see paths relative to
    // the target; it is restored before returning or raising.
    void extractTo(const std::string& folder) const;

    // The name the single file of a compressed stream is extracted as.
    std::string compressedFileName() const;

  private:
    std::string path_;
    uint64_t dataLimit_;
    Content content_ = Content::Unknown;
    bool streamTooLarge_ = false;
    std::string detectError_;  // why the content is Unknown
};

}  // namespace Archive
