#include "frontend/intake/archive_driver.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/iostreams/device/array.hpp>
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

// Only the compressions and archive formats that keys are sent in: every
// reader enabled is parser code that strangers' bytes reach, and readers of
// rarer formats are where faults keep being found. Decompression is
// libarchive's own, never an external program. Zip is enabled where it is
// read (see kZipListingScanLimit); raw, mtree and empty, which accept any
// text, are never used for detection.
const SupportFunction kCandidateFilters[] = {
    archive_read_support_filter_gzip,
    archive_read_support_filter_bzip2,
};

// Every one of these is read entry by entry, so that the one-file rule and
// the entry bound stop the work.
const SupportFunction kFormats[] = {
    archive_read_support_format_rar,
    archive_read_support_format_rar5,
    archive_read_support_format_tar,
};

// Reading a zip archive from its central directory (the listing at its end)
// gets the most out of it: the entry types, data that precedes the archive,
// and entries whose size only a trailing descriptor gives. The library reads
// the whole listing before the first entry, record by record, so it is used
// only when the file holds few enough record signatures to bound that work
// (up to this size; a larger file is not looked through). Any other zip is
// read from its local headers, as a stream, which the one-file rule stops.
const uint64_t kZipListingScanLimit = 16 * 1024 * 1024;
const char kZipListingSignature[] = "PK\x01\x02";

const char* const kCompressionExtensions[] = {".gz", ".tgz", ".tbz", ".bz2"};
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

// Where an archive's bytes are: the file at `path`, or `bytes` already read
// when not null (`path` then only names them). `wholeZip`: a zip may be read
// from its central directory (kZipListingScanLimit).
struct Source {
    const std::string& path;
    const std::string* bytes;
    bool wholeZip;
};

// Whether `data` (the next part of the archive, after `carried`, the last
// bytes of the part before) holds more than `left` record signatures; counts
// them off `left`.
bool moreSignaturesThan(std::string& carried, const char* data, size_t size, size_t& left) {
    const size_t length = sizeof kZipListingSignature - 1;
    carried.append(data, size);
    for (size_t at = carried.find(kZipListingSignature, 0, length); at != std::string::npos;
         at = carried.find(kZipListingSignature, at + length, length)) {
        if (left-- == 0) {
            return true;
        }
    }
    carried.erase(0, carried.size() >= length ? carried.size() - (length - 1) : 0);
    return false;
}

// Whether the central directory of a zip in `path` or `bytes` is small
// enough to read whole (kZipListingScanLimit): at most kMaxArchiveEntries
// record signatures in the first kZipListingScanLimit bytes, and nothing
// after them. A file that cannot be read is left for the reader to report.
bool zipListingIsSmall(const std::string& path, const std::string* bytes) {
    size_t left = kMaxArchiveEntries;
    std::string carried;
    if (bytes != nullptr) {
        return bytes->size() <= kZipListingScanLimit &&
               !moreSignaturesThan(carried, bytes->data(), bytes->size(), left);
    }
    RunTime::FileDescriptor file;
    struct stat status;
    if (RunTime::file_io::openFile(path, O_RDONLY | O_NONBLOCK, 0, file,
                                   RunTime::file_io::kRegularOnly) != 0 ||
        RunTime::file_io::statFile(file.get(), status) != 0 ||
        static_cast<uint64_t>(status.st_size) > kZipListingScanLimit) {
        return false;
    }
    std::string block;
    for (off_t offset = 0;; offset += static_cast<off_t>(block.size())) {
        if (RunTime::file_io::readAt(file.get(), offset, kBlockSize, block) != 0 ||
            offset + static_cast<off_t>(block.size()) > static_cast<off_t>(kZipListingScanLimit) ||
            moreSignaturesThan(carried, block.data(), block.size(), left)) {
            return false;
        }
        if (block.size() < kBlockSize) {
            return true;
        }
    }
}

// A reader of `source` over every filter and either the archive formats or,
// for a compressed stream, the raw format.
Reader openReader(const Source& source, Content content) {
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
        if (source.wholeZip) {
            archive_read_support_format_zip(reader.get());
        } else {
            archive_read_support_format_zip_streamable(reader.get());
        }
    }
    if (source.bytes != nullptr) {
        check(archive_read_open_memory(reader.get(), source.bytes->data(), source.bytes->size()),
              reader.get());
    } else {
        check(archive_read_open_filename(reader.get(), source.path.c_str(), kBlockSize),
              reader.get());
    }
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

// Decompresses `source` through every filter it needs, without any format,
// up to `limit` bytes. Raises DataLimitExceeded when the stream holds more,
// DriverError when it is corrupt. A file that is not compressed is not read.
void measureStream(const Source& source, uint64_t limit) {
    Reader reader = openReader(source, Content::CompressedFile);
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

bool holdsArchive(const Source& source, std::string& error) {
    try {
        Reader reader = openReader(source, Content::Archive);
        nextEntry(reader.get());
        return true;
    } catch (const DriverError& e) {
        error = e.what();
        return false;
    }
}

bool isCompressedStream(const Source& source) {
    try {
        Reader reader = openReader(source, Content::CompressedFile);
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

std::string entryName(struct archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    return name != nullptr ? name : "";
}

// Why extraction refuses `entry` whatever else the archive holds, or "":
// anything that could point elsewhere or block a reader.
std::string unsafeReason(struct archive_entry* entry) {
    const std::string name = entryName(entry);
    const bool plain =
        archive_entry_filetype(entry) == AE_IFREG || archive_entry_filetype(entry) == AE_IFDIR;
    if (!plain || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr) {
        return "Refusing to extract '" + name + "': not a regular file or folder";
    }
    bool dotDot = false;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        dotDot = dotDot || name.compare(start, end - start, "..") == 0;
        start = end + 1;
    }
    if (name.empty() || name[0] == '/' || dotDot) {
        return "Refusing to extract '" + name + "': the path leads outside the folder";
    }
    return "";
}

// `name` without "." components and empty ones ("./key" is "key", "./" is "").
std::string withinFolder(const std::string& name) {
    std::string result;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string component = name.substr(start, end - start);
        if (!component.empty() && component != ".") {
            result += (result.empty() ? "" : "/") + component;
        }
        start = end + 1;
    }
    return result;
}

// The one-file rule and the entry bound, applied to the entries in order.
class OneFileRule {
  public:
    enum class Verdict { Take, PassOver, Refuse };

    // What to do with `entry`, whose unsafeReason() is "". Raises DriverError
    // past the entry bound.
    Verdict judge(struct archive_entry* entry) {
        if (++entries_ > kMaxArchiveEntries) {
            throw DriverError("The archive holds more than " + std::to_string(kMaxArchiveEntries) +
                              " entries");
        }
        name_ = withinFolder(entryName(entry));
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            // The folder itself is the one the intake made; any other
            // folder is more than one file.
            return name_.empty() ? Verdict::PassOver : Verdict::Refuse;
        }
        if (name_.empty() || name_.find('/') != std::string::npos) {
            return Verdict::Refuse;
        }
        if (file_.empty()) {
            file_ = name_;
        }
        return name_ == file_ ? Verdict::Take : Verdict::Refuse;
    }

    // The path of the entry just judged, inside the folder.
    const std::string& name() const { return name_; }

  private:
    std::size_t entries_ = 0;
    std::string file_;  // the name of the archive's one file, once seen
    std::string name_;
};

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

// Makes the folder open in `folder` the working directory and restores the
// previous one on every way out. O_PATH needs no read permission on the old
// directory.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(int folder) {
        if (const int error = RunTime::file_io::openFile(".", O_PATH | O_DIRECTORY, 0, previous_)) {
            throw DriverError(systemErrorText(error));
        }
        if (::fchdir(folder) != 0) {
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

namespace {

// Decompresses the gzip data from `device` as verifyGzipTrailers says.
template <class Device>
void verifyGzip(const Device& device, uint64_t limit) {
    namespace io = boost::iostreams;
    uint64_t total = 0;
    try {
        io::filtering_istreambuf in;
        in.push(io::gzip_decompressor());
        in.push(device);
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

}  // namespace

void verifyGzipTrailers(const std::string& path, uint64_t limit) {
    verifyGzip(boost::iostreams::file_source(path, std::ios::binary), limit);
}

void verifyGzipBytes(const std::string& bytes, uint64_t limit) {
    verifyGzip(boost::iostreams::array_source(bytes.data(), bytes.size()), limit);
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
    detect();
}

Driver::Driver(std::string path, const std::string& bytes, uint64_t dataLimit)
    : path_(std::move(path)), bytes_(&bytes), dataLimit_(dataLimit) {
    detect();
}

void Driver::detect() {
    wholeZip_ = zipListingIsSmall(path_, bytes_);
    const Source source{path_, bytes_, wholeZip_};
    // Even detection reads through the format readers, which skip without
    // limit: the stream is measured first.
    try {
        measureStream(source, streamLimit(dataLimit_));
    } catch (const DataLimitExceeded&) {
        streamTooLarge_ = true;
        content_ = Content::CompressedFile;
        return;
    } catch (const DriverError&) {
        // A stream corrupt before the bound is read no further than that by
        // the detection below either.
    }
    if (holdsArchive(source, detectError_)) {
        content_ = Content::Archive;
    } else if (isCompressedStream(source)) {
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
    const Source source{path_, bytes_, wholeZip_};
    measureStream(source, streamLimit(dataLimit_));
    Reader reader = openReader(source, content_);
    DataBudget budget(dataLimit_);
    OneFileRule rule;
    while (struct archive_entry* entry = nextEntry(reader.get())) {
        if (content_ == Content::Archive &&
            (!unsafeReason(entry).empty() || rule.judge(entry) == OneFileRule::Verdict::Refuse)) {
            // Extraction refuses this entry and never gets past it.
            return;
        }
        budget.startEntry(entry);
        readToEnd(reader.get(), budget);
    }
    if (isGzipFile(reader.get())) {
        if (bytes_ != nullptr) {
            verifyGzipBytes(*bytes_, streamLimit(dataLimit_));
        } else {
            verifyGzipTrailers(path_, streamLimit(dataLimit_));
        }
    }
}

void Driver::extractTo(int folder) const {
    if (content_ == Content::Unknown) {
        throw DriverError(detectError_);
    }
    if (streamTooLarge_) {
        exceedLimit(streamLimit(dataLimit_));
    }
    const Source source{path_, bytes_, wholeZip_};
    measureStream(source, streamLimit(dataLimit_));
    Reader reader = openReader(source, content_);
    Writer writer = openDiskWriter();
    WorkingDirectory inFolder(folder);
    DataBudget budget(dataLimit_);
    OneFileRule rule;
    while (struct archive_entry* entry = nextEntry(reader.get())) {
        if (content_ == Content::CompressedFile) {
            archive_entry_set_pathname(entry, compressedFileName().c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
        }
        const std::string unsafe = unsafeReason(entry);
        if (!unsafe.empty()) {
            throw DriverError(unsafe);
        }
        switch (rule.judge(entry)) {
            case OneFileRule::Verdict::Refuse:
                throw NotOneFile("The archive holds more than one file");
            case OneFileRule::Verdict::PassOver:
                continue;
            case OneFileRule::Verdict::Take:
                break;
        }
        // Written by its plain name and for the program's eyes only.
        archive_entry_set_pathname(entry, rule.name().c_str());
        archive_entry_set_perm(entry, 0600);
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

void Driver::extractTo(const std::string& folder) const {
    RunTime::FileDescriptor opened;
    if (const int error = RunTime::file_io::openFile(folder, O_RDONLY | O_DIRECTORY, 0, opened,
                                                     RunTime::file_io::kNoFollow)) {
        throw DriverError(systemErrorText(error));
    }
    extractTo(opened.get());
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
