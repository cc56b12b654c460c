#include "frontend/intake/archive_driver.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/file_descriptor.h"
#include "runtime/file_io.h"
#include "runtime/system_error.h"

namespace Archive {
namespace {

using SupportFunction = int (*)(struct archive*);

struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;
using Writer = std::unique_ptr<struct archive, WriterDeleter>;

const size_t kBlockSize = 64 * 1024;

// Decompression that libarchive does itself. A filter that it would run
// through an external program is left out: no external archiver.
const SupportFunction kCandidateFilters[] = {
    archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
    archive_read_support_filter_xz,   archive_read_support_filter_lzma,
    archive_read_support_filter_lzip, archive_read_support_filter_compress,
    archive_read_support_filter_zstd, archive_read_support_filter_lz4,
};

// Real archive formats only: not raw, mtree or empty, which accept any text.
const SupportFunction kFormats[] = {
    archive_read_support_format_7zip,    archive_read_support_format_ar,
    archive_read_support_format_cab,     archive_read_support_format_cpio,
    archive_read_support_format_iso9660, archive_read_support_format_lha,
    archive_read_support_format_rar,     archive_read_support_format_rar5,
    archive_read_support_format_tar,     archive_read_support_format_xar,
    archive_read_support_format_zip,
};

const char* const kCompressionExtensions[] = {".gz",   ".tgz", ".tbz", ".bz2", ".xz",
                                              ".lzma", ".lz",  ".z",   ".zst", ".lz4"};
const char* const kArchiveExtensions[] = {"arj", "gz", "rar", "tar", "tbz", "tgz", "zip"};

std::string errorText(struct archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "Unknown archive library error";
}

// A failure of the disk writer, with the system's reason where the library
// kept one: "Write failed" alone would not say that the disk is full.
std::string writerErrorText(struct archive* writer) {
    std::string text = errorText(writer);
    const int error = archive_errno(writer);
    if (error > 0) {
        text += ": " + systemErrorText(error);
    }
    return text;
}

[[noreturn]] void exceedLimit(uint64_t limit) {
    throw DataLimitExceeded("Archive data exceeds the limit of " + std::to_string(limit) +
                            " bytes");
}

// What the decompressed stream under a format reader may hold.
uint64_t streamLimit(uint64_t dataLimit) {
    return dataLimit > UINT64_MAX / 2 ? UINT64_MAX : 2 * dataLimit;
}

// The data the entries of one archive deliver, counted against the bound as
// it comes (see the header for what counts).
class DataBudget {
  public:
    explicit DataBudget(uint64_t limit) : limit_(limit), left_(limit) {}

    // A new entry begins; its declared size counts at once, before anything
    // of it is written (the disk writer extends a file to that size).
    void startEntry(struct archive_entry* entry) {
        left_ -= extent_;
        extent_ = 0;
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            reach(static_cast<uint64_t>(archive_entry_size(entry)));
        }
    }

    // A block of `size` bytes at `offset` of the current entry.
    void block(la_int64_t offset, size_t size) {
        if (offset < 0) {
            throw DriverError("Archive data at a negative offset");
        }
        const uint64_t start = static_cast<uint64_t>(offset);
        if (start > left_ || size > left_ - start) {
            exceedLimit(limit_);
        }
        reach(start + size);
    }

  private:
    void reach(uint64_t end) {
        if (end > left_) {
            exceedLimit(limit_);
        }
        if (end > extent_) {
            extent_ = end;
        }
    }

    const uint64_t limit_;
    uint64_t left_;        // what the current and later entries may still use
    uint64_t extent_ = 0;  // the current entry's extent so far
};

// ARCHIVE_WARN and better go on; FAILED and FATAL end the operation.
void check(int result, struct archive* a) {
    if (result < ARCHIVE_WARN) {
        throw DriverError(errorText(a));
    }
}

// Reading data, a warning is a checksum that does not match: the data is bad.
void checkData(int result, struct archive* a) {
    if (result != ARCHIVE_OK) {
        throw DriverError(errorText(a));
    }
}

bool builtInFilter(SupportFunction support) {
    Reader probe(archive_read_new());
    return probe && support(probe.get()) == ARCHIVE_OK;
}

const std::vector<SupportFunction>& filters() {
    static const std::vector<SupportFunction> available = [] {
        std::vector<SupportFunction> result;
        for (SupportFunction support : kCandidateFilters) {
            if (builtInFilter(support)) {
                result.push_back(support);
            }
        }
        return result;
    }();
    return available;
}

// A reader of `path` over every filter and either the archive formats or,
// for a compressed stream, the raw format.
Reader openReader(const std::string& path, Content content) {
    Reader reader(archive_read_new());
    if (!reader) {
        throw DriverError("Out of memory");
    }
    for (SupportFunction support : filters()) {
        support(reader.get());
    }
    if (content == Content::CompressedFile) {
        archive_read_support_format_raw(reader.get());
    } else {
        for (SupportFunction support : kFormats) {
            support(reader.get());
        }
    }
    check(archive_read_open_filename(reader.get(), path.c_str(), kBlockSize), reader.get());
    return reader;
}

// The next entry, or null at the end of the archive.
struct archive_entry* nextEntry(struct archive* reader) {
    struct archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader, &entry);
    if (result == ARCHIVE_EOF) {
        return nullptr;
    }
    check(result, reader);
    return entry;
}

void readToEnd(struct archive* reader, DataBudget& budget) {
    const void* block;
    size_t size;
    la_int64_t offset;
    int result;
    while ((result = archive_read_data_block(reader, &block, &size, &offset)) != ARCHIVE_EOF) {
        checkData(result, reader);
        budget.block(offset, size);
    }
}

// Decompresses the file at `path` through every filter it needs, without
// any format, up to `limit` bytes. Raises DataLimitExceeded when the stream
// holds more, DriverError when it is corrupt. A file that is not compressed
// is not read.
void measureStream(const std::string& path, uint64_t limit) {
    Reader reader = openReader(path, Content::CompressedFile);
    if (nextEntry(reader.get()) == nullptr ||
        archive_filter_code(reader.get(), 0) == ARCHIVE_FILTER_NONE) {
        return;
    }
    DataBudget budget(limit);
    readToEnd(reader.get(), budget);
}

// Whether the file itself is read through the gzip filter.
bool isGzipFile(struct archive* reader) {
    const int outermost = archive_filter_count(reader) - 2;
    return outermost >= 0 && archive_filter_code(reader, outermost) == ARCHIVE_FILTER_GZIP;
}

bool holdsArchive(const std::string& path, std::string& error) {
    try {
        Reader reader = openReader(path, Content::Archive);
        nextEntry(reader.get());
        return true;
    } catch (const DriverError& e) {
        error = e.what();
        return false;
    }
}

bool isCompressedStream(const std::string& path) {
    try {
        Reader reader = openReader(path, Content::CompressedFile);
        nextEntry(reader.get());
        return archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_NONE;
    } catch (const DriverError&) {
        return false;
    }
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           strcasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

// Extraction refuses everything that could point elsewhere or block a reader.
void checkEntryType(struct archive_entry* entry) {
    const bool plain =
        archive_entry_filetype(entry) == AE_IFREG || archive_entry_filetype(entry) == AE_IFDIR;
    if (!plain || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
        const char* name = archive_entry_pathname(entry);
        throw DriverError(std::string("Refusing to extract '") + (name ? name : "") +
                          "': not a regular file or folder");
    }
}

// Anything but the whole step done is a failure of the extraction: the disk
// writer reports a failed or short write as a mere warning.
void checkWrite(la_ssize_t result, struct archive* writer) {
    if (result != ARCHIVE_OK) {
        throw DriverError(writerErrorText(writer));
    }
}

void copyData(struct archive* reader, struct archive* writer, DataBudget& budget) {
    const void* block;
    size_t size;
    la_int64_t offset;
    int result;
    while ((result = archive_read_data_block(reader, &block, &size, &offset)) != ARCHIVE_EOF) {
        checkData(result, reader);
        budget.block(offset, size);
        checkWrite(archive_write_data_block(writer, block, size, offset), writer);
    }
}

Writer openDiskWriter() {
    Writer writer(archive_write_disk_new());
    if (!writer) {
        throw DriverError("Out of memory");
    }
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    return writer;
}

// Makes `folder` the working directory and restores the previous one on
// every way out. O_PATH needs no read permission on the old directory.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string& folder) {
        if (const int error = RunTime::file_io::openFile(".", O_PATH | O_DIRECTORY, 0, previous_)) {
            throw DriverError(systemErrorText(error));
        }
        if (::chdir(folder.c_str()) != 0) {
            throw DriverError(systemErrorText(errno));
        }
    }
    ~WorkingDirectory() {
        // Should the old directory have gone, leave the folder anyway so that
        // it can be removed; the root always exists.
        if (::fchdir(previous_.get()) != 0 && ::chdir("/") != 0) {
            // Nothing is left to try, and a destructor cannot report it.
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    RunTime::FileDescriptor previous_;
};

}  // namespace

void verifyGzipTrailers(const std::string& path, uint64_t limit) {
    namespace io = boost::iostreams;
    uint64_t total = 0;
    try {
        io::filtering_istreambuf in;
        in.push(io::gzip_decompressor());
        in.push(io::file_source(path, std::ios::binary));
        char buffer[kBlockSize];
        std::streamsize count;
        while ((count = in.sgetn(buffer, sizeof buffer)) > 0) {
            total += static_cast<uint64_t>(count);
            if (total > limit) {
                exceedLimit(limit);
            }
        }
    } catch (const DriverError&) {
        throw;
    } catch (const io::gzip_error& e) {
        throw DriverError(e.error() == io::gzip::bad_crc || e.error() == io::gzip::bad_length
                              ? "gzip data does not match its checksum"
                              : std::string("gzip data is corrupt: ") + e.what());
    } catch (const std::exception& e) {
        throw DriverError(e.what());
    }
}

bool hasKnownExtension(const std::string& path) {
    const std::string name = RunTime::file_io::baseName(path);
    for (const char* extension : kArchiveExtensions) {
        if (endsWithNoCase(name, std::string(".") + extension)) {
            return true;
        }
    }
    return false;
}

Driver::Driver(std::string path, uint64_t dataLimit)
    : path_(std::move(path)), dataLimit_(dataLimit) {
    // Even detection reads through the format readers, which skip without
    // limit: the stream is measured first.
    try {
        measureStream(path_, streamLimit(dataLimit_));
    } catch (const DataLimitExceeded&) {
        streamTooLarge_ = true;
        content_ = Content::CompressedFile;
        return;
    } catch (const DriverError&) {
        // A stream corrupt before the bound is read no further than that by
        // the detection below either.
    }
    if (holdsArchive(path_, detectError_)) {
        content_ = Content::Archive;
    } else if (isCompressedStream(path_)) {
        content_ = Content::CompressedFile;
    }
}

void Driver::test() const {
    if (content_ == Content::Unknown) {
        throw DriverError(detectError_);
    }
    if (streamTooLarge_) {
        exceedLimit(streamLimit(dataLimit_));
    }
    measureStream(path_, streamLimit(dataLimit_));
    Reader reader = openReader(path_, content_);
    DataBudget budget(dataLimit_);
    while (struct archive_entry* entry = nextEntry(reader.get())) {
        budget.startEntry(entry);
        readToEnd(reader.get(), budget);
    }
    if (isGzipFile(reader.get())) {
        verifyGzipTrailers(path_, streamLimit(dataLimit_));
    }
}

void Driver::extractTo(const std::string& folder) const {
    if (content_ == Content::Unknown) {
        throw DriverError(detectError_);
    }
    if (streamTooLarge_) {
        exceedLimit(streamLimit(dataLimit_));
    }
    measureStream(path_, streamLimit(dataLimit_));
    Reader reader = openReader(path_, content_);
    Writer writer = openDiskWriter();
    WorkingDirectory inFolder(folder);
    DataBudget budget(dataLimit_);
    while (struct archive_entry* entry = nextEntry(reader.get())) {
        if (content_ == Content::CompressedFile) {
            archive_entry_set_pathname(entry, compressedFileName().c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0600);
        }
        checkEntryType(entry);
        budget.startEntry(entry);
        const int header = archive_write_header(writer.get(), entry);
        if (header < ARCHIVE_WARN) {
            throw DriverError(writerErrorText(writer.get()));
        }
        copyData(reader.get(), writer.get(), budget);
        checkWrite(archive_write_finish_entry(writer.get()), writer.get());
    }
    checkWrite(archive_write_close(writer.get()), writer.get());
}

std::string Driver::compressedFileName() const {
    std::string name = RunTime::file_io::baseName(path_);
    for (const std::string extension : kCompressionExtensions) {
        if (endsWithNoCase(name, extension)) {
            name.erase(name.size() - extension.size());
            break;
        }
    }
    // The name is written into the folder: it must stay a plain file name.
    return name.empty() || name == "." || name == ".." ? "data" : name;
}

}  // namespace Archive
