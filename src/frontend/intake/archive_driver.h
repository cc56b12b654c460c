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

#include <stdexcept>
#include <string>

namespace Archive {

// A failure reported by the archive library; what() is the library's text.
class DriverError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether the file name of `path` ends in an extension of a known archive
// type (arj, gz, rar, tar, tbz, tgz, zip; any letter case).
bool hasKnownExtension(const std::string& path);

enum class Content { Archive, CompressedFile, Unknown };

class Driver {
  public:
    // Looks at the content of the file at `path`; never raises.
    explicit Driver(std::string path);

    Content content() const { return content_; }

    // Reads every entry to its end. Raises DriverError on the first failure,
    // including content that is no archive libarchive can read.
    void test() const;

    // Extracts everything into the existing folder `folder`, overwriting.
    // Entries with ".." components, absolute paths or paths through symbolic
    // links are refused, and so is every entry that is neither a regular
    // file nor a folder (links, devices, pipes), so nothing is written or
    // read outside `folder`. Raises DriverError.
    //
    // The working directory is changed to `folder` for the duration, because
    // that is how libarchive's secure-extraction checks see paths relative to
    // the target; it is restored before returning or raising.
    void extractTo(const std::string& folder) const;

    // The name the single file of a compressed stream is extracted as.
    std::string compressedFileName() const;

  private:
    std::string path_;
    Content content_ = Content::Unknown;
    std::string detectError_;  // why the content is Unknown
};

}  // namespace Archive
