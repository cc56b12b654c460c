#pragma once
// Fixtures for the intake tests: a scratch directory that is also the
// temporary-files directory ($TMPDIR) while a test runs, and archive files
// written with libarchive's writer. Nothing here needs an external program.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/vexception.h"
#include "support/files.h"
#include "support/key_documents.h"
#include "support/scratch_directory.h"

namespace intake_test {

using test_support::armour;
using test_support::elfImage;
using test_support::kArmourBegin;
using test_support::kArmourEnd;
using test_support::listDirectory;
using test_support::littleEndian32;
using test_support::peImage;
using test_support::readFile;
using test_support::uuencode;
using test_support::uuencodedFile;
using test_support::withAppendedKey;
using test_support::writeFile;

// A fresh scratch directory with "work" for the test's files and "tmp", which
// is $TMPDIR for the test's lifetime, so leftovers of an intake can be seen.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(work().c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(tmp().c_str(), 0700), 0);
        tmpdir_.emplace("TMPDIR", tmp().c_str());
    }

    std::string work() const { return base_ + "/work"; }
    std::string tmp() const { return base_ + "/tmp"; }
    std::string workFile(const std::string& name) const { return work() + "/" + name; }
    std::vector<std::string> leftovers() const { return listDirectory(tmp()); }

    test_support::ScratchDirectory scratch_{"intake-test"};
    const std::string base_ = scratch_.path();

  private:
    // Put back before the scratch directory goes; a test may set $TMPDIR too.
    std::optional<test_support::ScopedEnvironmentVariable> tmpdir_;
};

// --- the process's surroundings -----------------------------------------------

// A tmpfs of `size` (mount's notation, e.g. "64k") mounted on the existing
// folder `path` while the object lives. Mounting needs root; mounted() says
// whether it worked, so that a test can skip where it cannot.
class ScopedTmpfs {
  public:
    ScopedTmpfs(std::string path, const std::string& size) : path_(std::move(path)) {
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           ("size=" + size + ",mode=0700").c_str()) == 0;
    }
    ~ScopedTmpfs() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

// Lowers the soft limit of open descriptors while the object lives.
class ScopedDescriptorLimit {
  public:
    explicit ScopedDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

  private:
    struct rlimit saved_ {};
};

// --- archives ---------------------------------------------------------------

enum class EntryType { File, Folder, Symlink, Hardlink };

struct Entry {
    std::string name;
    std::string content;  // file data, or the target of a link
    EntryType type = EntryType::File;
};

inline Entry file(std::string name, std::string content) {
    return {std::move(name), std::move(content), EntryType::File};
}
inline Entry folder(std::string name) {
    return {std::move(name), "", EntryType::Folder};
}
inline Entry symlinkEntry(std::string name, std::string target) {
    return {std::move(name), std::move(target), EntryType::Symlink};
}
inline Entry hardlinkEntry(std::string name, std::string target) {
    return {std::move(name), std::move(target), EntryType::Hardlink};
}

enum class Kind { Zip, ZipStored, Tar, Tgz, Tbz, PlainGz, PlainBz2 };

inline void setUpWriter(struct archive* a, Kind kind) {
    switch (kind) {
        case Kind::Zip:
            archive_write_set_format_zip(a);
            break;
        case Kind::ZipStored:
            archive_write_set_format_zip(a);
            archive_write_set_format_option(a, "zip", "compression", "store");
            break;
        case Kind::Tar:
            archive_write_set_format_pax_restricted(a);
            break;
        case Kind::Tgz:
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_gzip(a);
            break;
        case Kind::Tbz:
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_bzip2(a);
            break;
        case Kind::PlainGz:
            archive_write_set_format_raw(a);
            archive_write_add_filter_gzip(a);
            break;
        case Kind::PlainBz2:
            archive_write_set_format_raw(a);
            archive_write_add_filter_bzip2(a);
            break;
    }
}

inline void addEntry(struct archive* a, const Entry& item) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.type == EntryType::Folder ? 0755 : 0644);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (item.type) {
        case EntryType::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case EntryType::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case EntryType::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        case EntryType::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
    }
    ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << archive_error_string(a);
    if (item.type == EntryType::File && !item.content.empty()) {
        ASSERT_EQ(archive_write_data(a, item.content.data(), item.content.size()),
                  static_cast<la_ssize_t>(item.content.size()));
    }
    archive_entry_free(entry);
}

// Writes an archive of `kind` holding `entries` to `path`.
inline void writeArchive(const std::string& path, Kind kind, const std::vector<Entry>& entries) {
    struct archive* a = archive_write_new();
    setUpWriter(a, kind);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const Entry& item : entries) {
        addEntry(a, item);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
}

// --- keys ----------------------------------------------------------------------

const char kXmlKey[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<key xmlns=\"http://tarvo.example/xsd/product-key-1.x.xsd\">\n"
    "  <number>KEY.00000001.0001</number>\n"
    "</key>\n";

// Runs `action`, expecting a vexception whose message is `message`; returns
// the label of its first context record ("" when it has none).
template <class Action>
std::string expectVexception(Action action, const std::string& message) {
    try {
        action();
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), message);
        return e.context().empty() ? "" : e.context().front().label;
    }
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    return "";
}

}  // namespace intake_test
