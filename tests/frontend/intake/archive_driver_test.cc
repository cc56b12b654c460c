// The archive driver's bound and its extraction's honesty: every format stops
// at the data bound in test() and in extractTo() (sparse holes, understated
// headers and skipped stream bytes included), and a write that fails or falls
// short fails the extraction with the system's reason.

#include "frontend/intake/archive_driver.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frontend/intake/archive.h"
#include "frontend/intake/intake_fixtures.h"
#include "runtime/system_error.h"

namespace {

using namespace intake_test;
using Archive::Content;
using Archive::DataLimitExceeded;
using Archive::Driver;
using Archive::DriverError;

// Small enough to build archives past it quickly, large enough that a tar
// record (10 KiB) fits twice under the stream bound.
const uint64_t kLimit = 16384;

class ArchiveDriverTest : public ScratchTest {
  protected:
    // A new empty folder to extract into.
    std::string freshFolder() {
        const std::string folder = workFile("out" + std::to_string(++folders_));
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        return folder;
    }

  private:
    int folders_ = 0;
};

// The bytes of every regular file below `folder`.
uint64_t bytesBelow(const std::string& folder) {
    uint64_t total = 0;
    for (const std::string& name : listDirectory(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0) {
            continue;
        }
        total += S_ISDIR(status.st_mode) ? bytesBelow(path) : static_cast<uint64_t>(status.st_size);
    }
    return total;
}

// Whether `action` raises DataLimitExceeded (any other failure fails the test).
template <class Action>
bool exceedsLimit(Action action) {
    try {
        action();
    } catch (const DataLimitExceeded&) {
        return true;
    } catch (const DriverError& e) {
        ADD_FAILURE() << "DriverError instead of the limit: " << e.what();
    }
    return false;
}

// --- every format against the bound ---------------------------------------------

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Zip:
            return "zip";
        case Kind::ZipStored:
            return "stored zip";
        case Kind::Tar:
            return "tar";
        case Kind::Tgz:
            return "tgz";
        case Kind::Tbz:
            return "tbz";
        case Kind::PlainGz:
            return "gz";
        case Kind::PlainBz2:
            return "bz2";
    }
    return "?";
}

const Kind kAllKinds[] = {Kind::Zip, Kind::ZipStored, Kind::Tar,     Kind::Tgz,
                          Kind::Tbz, Kind::PlainGz,   Kind::PlainBz2};
const Kind kArchiveKinds[] = {Kind::Zip, Kind::ZipStored, Kind::Tar, Kind::Tgz, Kind::Tbz};

TEST_F(ArchiveDriverTest, EveryFormatUnpacksUpToTheBoundAndStopsPastIt) {
    for (const Kind kind : kAllKinds) {
        for (const uint64_t size : {kLimit, kLimit + 1}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " of " + std::to_string(size));
            const std::string path = workFile("archive");
            writeArchive(path, kind, {file("key.xml", std::string(size, 'k'))});
            const Driver driver(path, kLimit);
            ASSERT_NE(driver.content(), Content::Unknown);
            const std::string folder = freshFolder();
            if (size <= kLimit) {
                EXPECT_NO_THROW(driver.test());
                EXPECT_NO_THROW(driver.extractTo(folder));
                EXPECT_EQ(bytesBelow(folder), size);
            } else {
                EXPECT_TRUE(exceedsLimit([&] { driver.test(); }));
                EXPECT_TRUE(exceedsLimit([&] { driver.extractTo(folder); }));
                EXPECT_LE(bytesBelow(folder), kLimit) << "written past the bound";
            }
        }
    }
}

TEST_F(ArchiveDriverTest, TheBoundCountsAllEntriesTogether) {
    for (const Kind kind : kArchiveKinds) {
        for (const uint64_t second : {kLimit / 2, kLimit / 2 + 1}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " with " + std::to_string(second));
            const std::string path = workFile("archive");
            // The one file twice: the one-file rule lets a repeat through,
            // the bound does not.
            writeArchive(path, kind,
                         {file("key.xml", std::string(kLimit / 2, 'a')),
                          file("key.xml", std::string(second, 'b'))});
            const Driver driver(path, kLimit);
            const std::string folder = freshFolder();
            if (kLimit / 2 + second <= kLimit) {
                EXPECT_NO_THROW(driver.test());
                EXPECT_NO_THROW(driver.extractTo(folder));
            } else {
                EXPECT_TRUE(exceedsLimit([&] { driver.test(); }));
                EXPECT_TRUE(exceedsLimit([&] { driver.extractTo(folder); }));
                EXPECT_LE(bytesBelow(folder), kLimit);
            }
        }
    }
}

// --- sparse entries -----------------------------------------------------------------

struct SparseEntry {
    std::string name;
    la_int64_t size;                                         // as declared
    std::vector<std::pair<la_int64_t, std::string>> blocks;  // data at offsets
};

// A (gzipped) pax archive of sparse entries; the holes take no room in it.
void writeSparseTar(const std::string& path, const std::vector<SparseEntry>& entries,
                    bool gzipped) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzipped) {
        archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const SparseEntry& item : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, item.size);
        std::string data;
        for (const auto& block : item.blocks) {
            archive_entry_sparse_add_entry(entry, block.first,
                                           static_cast<la_int64_t>(block.second.size()));
            data += block.second;
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        ASSERT_EQ(archive_write_data(a, data.data(), data.size()),
                  static_cast<la_ssize_t>(data.size()));
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

TEST_F(ArchiveDriverTest, SparseEntriesCountTheirHoles) {
    const struct {
        const char* name;
        std::vector<SparseEntry> entries;
        bool withinBound;
    } cases[] = {
        // A key followed by a hole of a GiB: a few hundred bytes of archive.
        {"key and a GiB of hole", {{"key.xml", (la_int64_t{1} << 30) + 5, {{0, "<key>"}}}}, false},
        {"hole before the data", {{"key.xml", kLimit + 5, {{kLimit, "<key>"}}}}, false},
        {"holes of two entries together",
         {{"key.xml", kLimit - 100, {{0, "<key>"}}},
          {"key.xml", 200, {{0, std::string(200, 'b')}}}},
         false},
        {"hole up to the bound", {{"key.xml", kLimit, {{0, "<key>"}}}}, true},
    };
    for (const auto& c : cases) {
        for (const bool gzipped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (gzipped ? " (gzipped)" : ""));
            const std::string path = workFile("sparse");
            writeSparseTar(path, c.entries, gzipped);
            const Driver driver(path, kLimit);
            ASSERT_EQ(driver.content(), Content::Archive);
            const std::string folder = freshFolder();
            if (c.withinBound) {
                EXPECT_NO_THROW(driver.test());
                EXPECT_NO_THROW(driver.extractTo(folder));
                EXPECT_EQ(bytesBelow(folder), kLimit);
            } else {
                EXPECT_TRUE(exceedsLimit([&] { driver.test(); }));
                EXPECT_TRUE(exceedsLimit([&] { driver.extractTo(folder); }));
                EXPECT_LE(bytesBelow(folder), kLimit);
            }
        }
    }
}

// --- headers that understate ----------------------------------------------------------

void patch32(std::string& data, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The size the archive library reads for the first entry of `path`.
la_int64_t declaredSize(const std::string& path) {
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    la_int64_t size = -1;
    struct archive_entry* entry;
    if (archive_read_open_filename(a, path.c_str(), 10240) == ARCHIVE_OK &&
        archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        size = archive_entry_size(entry);
    }
    archive_read_free(a);
    return size;
}

TEST_F(ArchiveDriverTest, EntryWhoseHeaderUnderstatesItsSizeIsCountedByItsData) {
    const std::string path = workFile("under.zip");
    // More than the library decompresses at a time, so that data arrives
    // before the library can compare its size with the header's.
    writeArchive(path, Kind::Zip, {file("key.xml", std::string(1 << 20, 'k'))});
    // Every place that states the size says 10 bytes: the local header, the
    // data descriptor and the central directory.
    std::string data = readFile(path);
    patch32(data, 22, 10);
    const size_t descriptor = data.find("PK\x07\x08");
    ASSERT_NE(descriptor, std::string::npos);
    patch32(data, descriptor + 12, 10);
    const size_t central = data.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    patch32(data, central + 24, 10);
    writeFile(path, data);
    ASSERT_EQ(declaredSize(path), 10);

    const Driver driver(path, kLimit);
    const std::string folder = freshFolder();
    EXPECT_TRUE(exceedsLimit([&] { driver.test(); }));
    EXPECT_TRUE(exceedsLimit([&] { driver.extractTo(folder); }));
    EXPECT_LE(bytesBelow(folder), kLimit);
}

// --- the stream under the format --------------------------------------------------------

// A ustar header block for an entry of `type` and `size`.
std::string ustarHeader(const std::string& name, char type, uint64_t size) {
    std::string block(512, '\0');
    block.replace(0, name.size(), name);
    block.replace(100, 7, "0000644");
    block.replace(108, 7, "0000000");
    block.replace(116, 7, "0000000");
    char octal[16];
    std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
    block.replace(124, 11, octal);
    block.replace(136, 11, "00000000000");
    block[156] = type;
    block.replace(257, 6, std::string("ustar\0", 6));
    block.replace(263, 2, "00");
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (const char c : block) {
        sum += static_cast<unsigned char>(c);
    }
    std::snprintf(octal, sizeof octal, "%06o", sum);
    block.replace(148, 7, std::string(octal, 6) + '\0');
    return block;
}

// A tar stream whose global header (which the tar reader skips, data and
// all) holds `skipped` bytes, followed by one small key file.
std::string tarWithSkippedBody(uint64_t skipped) {
    std::string stream = ustarHeader("pax_global_header", 'g', skipped);
    stream += std::string((skipped + 511) / 512 * 512, '\n');
    stream += ustarHeader("key.xml", '0', 5) + "<key>" + std::string(507, '\0');
    return stream + std::string(1024, '\0');
}

TEST_F(ArchiveDriverTest, StreamThatAFormatReaderWouldSkipIsMeasuredFirst) {
    const std::string path = workFile("skip.tgz");
    writeArchive(path, Kind::PlainGz, {file("x", tarWithSkippedBody(4 * kLimit))});
    // The same archive is an ordinary one under a bound that allows for it.
    EXPECT_EQ(Driver(path, 4 * kLimit).content(), Content::Archive);
    EXPECT_NO_THROW(Driver(path, 4 * kLimit).test());

    const Driver driver(path, kLimit);
    EXPECT_NE(driver.content(), Content::Unknown) << "still an archive to the intake";
    const std::string folder = freshFolder();
    EXPECT_TRUE(exceedsLimit([&] { driver.test(); }));
    EXPECT_TRUE(exceedsLimit([&] { driver.extractTo(folder); }));
    EXPECT_THAT(listDirectory(folder), ::testing::IsEmpty());
}

TEST_F(ArchiveDriverTest, GzipTrailerCheckStopsAtItsLimit) {
    const std::string path = workFile("key.xml.gz");
    writeArchive(path, Kind::PlainGz, {file("x", std::string(10000, 'k'))});
    EXPECT_NO_THROW(Archive::verifyGzipTrailers(path, 10000));
    EXPECT_TRUE(exceedsLimit([&] { Archive::verifyGzipTrailers(path, 9999); }));
    std::string data = readFile(path);
    data[data.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
    writeFile(path, data);
    try {
        Archive::verifyGzipTrailers(path, 10000);
        ADD_FAILURE() << "no exception";
    } catch (const DataLimitExceeded&) {
        ADD_FAILURE() << "a bad checksum is no limit";
    } catch (const DriverError& e) {
        EXPECT_STREQ(e.what(), "gzip data does not match its checksum");
    }
}

// --- writes that fail --------------------------------------------------------------------

// Limits the size of files the process may write; a write across the limit
// is cut short, the next fails with EFBIG (SIGXFSZ is ignored meanwhile).
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  private:
    struct rlimit saved_ {};
    void (*previousHandler_)(int);
};

TEST_F(ArchiveDriverTest, ShortAndFailedWritesFailTheExtractionWithTheReason) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        const std::string path = workFile("archive");
        writeArchive(path, kind, {file("key.xml", std::string(8000, 'k'))});
        const Driver driver(path, kLimit);
        ASSERT_NO_THROW(driver.test());
        const std::string folder = freshFolder();
        try {
            // The first write of the file stops at 1000 bytes, the next fails.
            ScopedFileSizeLimit limit(1000);
            driver.extractTo(folder);
            ADD_FAILURE() << "the extraction was taken for complete";
        } catch (const DataLimitExceeded&) {
            ADD_FAILURE() << "a failed write is no limit";
        } catch (const DriverError& e) {
            EXPECT_THAT(e.what(), ::testing::EndsWith(": File too large"));
        }
    }
}

TEST_F(ArchiveDriverTest, FailedWriteIsTheUnpackErrorAndLeavesNoFolder) {
    const std::string path = workFile("key.tgz");
    writeArchive(path, Kind::Tgz, {file("key.xml", std::string(8000, 'k'))});
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    try {
        ScopedFileSizeLimit limit(1000);
        Archive::unpackTemporary(path);
        ADD_FAILURE() << "no exception";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_THAT(e.message(), ::testing::EndsWith(": File too large (Error code 1) at Unable "
                                                     "to unpact archive " +
                                                     path));
        EXPECT_EQ(e.context().front().label, "Archive::unpackTemporary");
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// --- one file, and a bounded number of entries ------------------------------------------

// Whether `action` raises NotOneFile (any other failure fails the test).
template <class Action>
bool refusedAsNotOneFile(Action action) {
    try {
        action();
    } catch (const Archive::NotOneFile&) {
        return true;
    } catch (const DriverError& e) {
        ADD_FAILURE() << "DriverError instead of the one-file rule: " << e.what();
    }
    return false;
}

// Extraction stops at the entry that breaks the one-file rule, before
// writing anything of it: a folder is never made, a second file never
// written. Spellings of the folder itself and of the one file pass.
TEST_F(ArchiveDriverTest, ExtractionStopsAtTheFirstFolderOrSecondFile) {
    const struct {
        const char* name;
        std::vector<Entry> entries;
        bool oneFile;
        std::vector<std::string> written;
    } cases[] = {
        {"second file",
         {file("key.xml", "<key>"), file("other.xml", "x"), file("third.xml", "y")},
         false,
         {"key.xml"}},
        {"folder first", {folder("keys/"), file("keys/key.xml", "<key>")}, false, {}},
        {"file inside a folder", {file("keys/key.xml", "<key>")}, false, {}},
        {"folder after the file", {file("key.xml", "<key>"), folder("keys/")}, false, {"key.xml"}},
        {"the folder itself", {folder("./"), file("./key.xml", "<key>")}, true, {"key.xml"}},
        {"the file by two spellings",
         {file("key.xml", "<old>"), file("./key.xml", "<key>")},
         true,
         {"key.xml"}},
    };
    for (const Kind kind : {Kind::Tar, Kind::Zip}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kindName(kind)) + ": " + c.name);
            const std::string path = workFile("archive");
            writeArchive(path, kind, c.entries);
            const Driver driver(path, kLimit);
            EXPECT_NO_THROW(driver.test());
            const std::string folder = freshFolder();
            if (c.oneFile) {
                EXPECT_NO_THROW(driver.extractTo(folder));
                EXPECT_EQ(readFile(folder + "/key.xml"), "<key>");
            } else {
                EXPECT_TRUE(refusedAsNotOneFile([&] { driver.extractTo(folder); }));
            }
            EXPECT_THAT(listDirectory(folder), ::testing::UnorderedElementsAreArray(c.written));
        }
    }
}

// Entries that the one-file rule lets through (repeats of the one file,
// entries for the folder itself) are counted: past the bound both steps
// fail, however small the entries. An archive whose entries are many files
// costs only its first two: the test step reads no further than extraction
// would go.
TEST_F(ArchiveDriverTest, EntriesAreCountedAgainstTheirBound) {
    const auto many = [](size_t count, const std::function<Entry(size_t)>& make) {
        std::vector<Entry> entries;
        for (size_t i = 0; i < count; ++i) {
            entries.push_back(make(i));
        }
        entries.push_back(file("key.xml", "<key>"));
        return entries;
    };
    const auto repeat = [](size_t) { return file("key.xml", "<old>"); };
    const auto self = [](size_t) { return folder("./"); };
    const auto distinct = [](size_t i) { return file("e" + std::to_string(i), ""); };
    const size_t bound = Archive::kMaxArchiveEntries;
    enum Outcome { Extracted, TooMany, NotOne };
    const struct {
        const char* name;
        std::vector<Entry> entries;
        Outcome outcome;
    } cases[] = {
        {"the file at the bound", many(bound - 1, repeat), Extracted},
        {"the file past the bound", many(bound, repeat), TooMany},
        {"the folder itself past the bound", many(bound, self), TooMany},
        {"many files", many(5 * bound, distinct), NotOne},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = workFile("many.tar");
        writeArchive(path, Kind::Tar, c.entries);
        const Driver driver(path, kLimit);
        const std::string folder = freshFolder();
        const std::string tooMany =
            "The archive holds more than " + std::to_string(bound) + " entries";
        switch (c.outcome) {
            case Extracted:
                EXPECT_NO_THROW(driver.test());
                EXPECT_NO_THROW(driver.extractTo(folder));
                EXPECT_EQ(readFile(folder + "/key.xml"), "<key>");
                break;
            case TooMany:
                for (const std::function<void()>& step :
                     {std::function<void()>([&] { driver.test(); }),
                      std::function<void()>([&] { driver.extractTo(folder); })}) {
                    try {
                        step();
                        ADD_FAILURE() << "no exception";
                    } catch (const Archive::NotOneFile&) {
                        ADD_FAILURE() << "a repeat of the one file is one file";
                    } catch (const DriverError& e) {
                        EXPECT_EQ(e.what(), tooMany);
                    }
                }
                break;
            case NotOne:
                EXPECT_NO_THROW(driver.test()) << "read past the second file";
                EXPECT_TRUE(refusedAsNotOneFile([&] { driver.extractTo(folder); }));
                EXPECT_THAT(listDirectory(folder), ::testing::ElementsAre("e0"));
                break;
        }
    }
}

// A pipe's archive is read once, into memory: every step works on those
// bytes, and the path only names them.
TEST_F(ArchiveDriverTest, ArchiveInMemoryNeedsNoFile) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        const std::string path = workFile("archive");
        writeArchive(path, kind, {file("key.xml", "<key>")});
        const std::string bytes = readFile(path);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        const Driver driver(workFile("key.xml.gz"), bytes, kLimit);
        ASSERT_NE(driver.content(), Content::Unknown);
        EXPECT_NO_THROW(driver.test());
        const std::string folder = freshFolder();
        EXPECT_NO_THROW(driver.extractTo(folder));
        EXPECT_THAT(listDirectory(folder), ::testing::SizeIs(1));
        EXPECT_EQ(bytesBelow(folder), 5u);
    }
    std::string corrupt;
    {
        const std::string path = workFile("key.xml.gz");
        writeArchive(path, Kind::PlainGz, {file("x", "<key>")});
        corrupt = readFile(path);
        corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
    }
    try {
        Driver(workFile("absent.gz"), corrupt, kLimit).test();
        ADD_FAILURE() << "no exception";
    } catch (const DriverError& e) {
        EXPECT_STREQ(e.what(), "gzip data does not match its checksum");
    }
}

}  // namespace

namespace {

// An archive of one file "key.xml" in a format and compression libarchive
// can write, in memory; empty when this libarchive cannot write it.
std::string writtenArchive(int (*format)(struct archive*), int (*filter)(struct archive*)) {
    struct archive* writer = archive_write_new();
    std::string bytes(1 << 20, '\0');
    size_t used = 0;
    const std::string data = "<key/>";
    bool made = format(writer) == ARCHIVE_OK && filter(writer) == ARCHIVE_OK &&
                archive_write_open_memory(writer, &bytes[0], bytes.size(), &used) == ARCHIVE_OK;
    if (made) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, "key.xml");
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        made = archive_write_header(writer, entry) == ARCHIVE_OK &&
               archive_write_data(writer, data.data(), data.size()) ==
                   static_cast<la_ssize_t>(data.size());
        archive_entry_free(entry);
        made = archive_write_close(writer) == ARCHIVE_OK && made;
    }
    archive_write_free(writer);
    bytes.resize(made ? used : 0);
    return bytes;
}

}  // namespace

// Only the formats keys are sent in are read: tar, zip and rar, plain or
// compressed with gzip or bzip2. Any other format or compression is content
// the driver does not know, however well-formed, so no reader of it ever
// sees a stranger's bytes.
TEST_F(ArchiveDriverTest, OnlyTheFormatsKeysAreSentInAreRead) {
    using Maker = int (*)(struct archive*);
    const struct {
        const char* name;
        Maker format;
        Maker filter;
        bool read;
    } cases[] = {
        {"tar", archive_write_set_format_pax_restricted, archive_write_add_filter_none, true},
        {"tar.gz", archive_write_set_format_pax_restricted, archive_write_add_filter_gzip, true},
        {"tar.bz2", archive_write_set_format_pax_restricted, archive_write_add_filter_bzip2, true},
        {"zip", archive_write_set_format_zip, archive_write_add_filter_none, true},
        {"tar.xz", archive_write_set_format_pax_restricted, archive_write_add_filter_xz, false},
        {"tar.lzma", archive_write_set_format_pax_restricted, archive_write_add_filter_lzma, false},
        {"tar.lz", archive_write_set_format_pax_restricted, archive_write_add_filter_lzip, false},
        {"tar.zst", archive_write_set_format_pax_restricted, archive_write_add_filter_zstd, false},
        {"tar.lz4", archive_write_set_format_pax_restricted, archive_write_add_filter_lz4, false},
        {"tar.Z", archive_write_set_format_pax_restricted, archive_write_add_filter_compress,
         false},
        {"cpio", archive_write_set_format_cpio_newc, archive_write_add_filter_none, false},
        {"ar", archive_write_set_format_ar_svr4, archive_write_add_filter_none, false},
        {"7z", archive_write_set_format_7zip, archive_write_add_filter_none, false},
        {"iso", archive_write_set_format_iso9660, archive_write_add_filter_none, false},
        {"xar", archive_write_set_format_xar, archive_write_add_filter_none, false},
        {"shar", archive_write_set_format_shar, archive_write_add_filter_none, false},
        {"warc", archive_write_set_format_warc, archive_write_add_filter_none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = writtenArchive(c.format, c.filter);
        if (bytes.empty()) {
            ASSERT_FALSE(c.read) << "libarchive cannot write a format the driver reads";
            continue;  // this libarchive was built without that writer
        }
        const std::string path = workFile(std::string("archive.") + c.name);
        writeFile(path, bytes);
        const Driver fromFile(path, kLimit);
        const Driver inMemory(path, bytes, kLimit);
        for (const Driver* driver : {&fromFile, &inMemory}) {
            if (c.read) {
                EXPECT_EQ(driver->content(), Content::Archive);
                EXPECT_NO_THROW(driver->test());
            } else if (driver->content() == Content::Unknown) {
                EXPECT_THROW(driver->test(), DriverError);
            } else {
                // An image that begins with a block of zeros (the system area
                // of ISO 9660) is an empty tar archive to the tar reader:
                // nothing of it is delivered.
                EXPECT_STREQ(c.name, "iso");
                const std::string folder = freshFolder();
                try {
                    driver->extractTo(folder);
                } catch (const DriverError&) {
                }
                EXPECT_EQ(bytesBelow(folder), 0u);
            }
        }
    }
}
