#pragma once
// Fixtures for the intake tests: a scratch directory that is also the
// temporary-files directory ($TMPDIR) while a test runs, archive files
// written with libarchive's writer, program images with an appended key, and
// a uuencoder for armoured keys. Nothing here needs an external program.

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/vexception.h"

namespace intake_test {

inline void removeTree(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    removeTree(path + "/" + name);
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

inline std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A fresh scratch directory with "work" for the test's files and "tmp", which
// is $TMPDIR for the test's lifetime, so leftovers of an intake can be seen.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/intake-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        ASSERT_EQ(::mkdir(work().c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(tmp().c_str(), 0700), 0);
        const char* old = ::getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        oldTmpdir_ = hadTmpdir_ ? old : "";
        ::setenv("TMPDIR", tmp().c_str(), 1);
    }
    void TearDown() override {
        if (hadTmpdir_) {
            ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        removeTree(base_);
    }

    std::string work() const { return base_ + "/work"; }
    std::string tmp() const { return base_ + "/tmp"; }
    std::string workFile(const std::string& name) const { return work() + "/" + name; }
    std::vector<std::string> leftovers() const { return listDir(tmp()); }

    std::string base_;

  private:
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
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

// --- program images and armour ------------------------------------------------

// The smallest headers the platform check recognises, with some code after.
inline std::string elfImage() {
    return std::string(
               "\x7f"
               "ELF\x02\x01\x01",
               7) +
           "code";
}

inline std::string peImage() {
    std::string image(0x80, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3C] = 0x40;  // PE header offset, little-endian
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    return image;
}

inline std::string littleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// `image` with `key` and its length appended, as the key issuer writes it.
inline std::string withAppendedKey(const std::string& image, const std::string& key) {
    return image + key + littleEndian32(static_cast<uint32_t>(key.size()));
}

// Standard uuencoding with grave accents for zero and 45-byte lines.
inline std::string uuencode(const std::string& data) {
    auto encodeChar = [](unsigned value) { return static_cast<char>(value ? value + 32 : '`'); };
    std::string out;
    for (size_t start = 0; start < data.size(); start += 45) {
        const std::string line = data.substr(start, 45);
        out += encodeChar(static_cast<unsigned>(line.size()));
        for (size_t i = 0; i < line.size(); i += 3) {
            unsigned char b[3] = {0, 0, 0};
            for (size_t j = 0; j < 3 && i + j < line.size(); ++j) {
                b[j] = static_cast<unsigned char>(line[i + j]);
            }
            out += encodeChar(b[0] >> 2);
            out += encodeChar(((b[0] << 4) | (b[1] >> 4)) & 63);
            out += encodeChar(((b[1] << 2) | (b[2] >> 6)) & 63);
            out += encodeChar(b[2] & 63);
        }
        out += '\n';
    }
    return out;
}

inline std::string armour(const std::string& document) {
    return "-----BEGIN TARVO KEY-----\n" + uuencode(document) + "-----END TARVO KEY-----\n";
}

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
