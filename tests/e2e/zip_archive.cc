/*
 * Builds a one-file zip archive wholly in memory with libarchive and returns its bytes. The output
 * buffer is sized up front at 64 KiB plus twice the content, and libarchive reports through `used`
 * how much of it the archive filled. A failure to open, write or close throws std::runtime_error
 * carrying libarchive's message, and the archive handle is freed first.
 */
#include "e2e/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <vector>

namespace e2e {

std::string zipHolding(const std::string& name, const std::string& content) {
    struct archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    std::vector<char> buffer(64 * 1024 + 2 * content.size());
    size_t used = 0;
    if (archive_write_open_memory(zip, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
        const std::string reason = archive_error_string(zip);
        archive_write_free(zip);
        throw std::runtime_error(reason);
    }
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    const bool written = archive_write_header(zip, entry) == ARCHIVE_OK &&
                         archive_write_data(zip, content.data(), content.size()) ==
                             static_cast<la_ssize_t>(content.size());
    archive_entry_free(entry);
    const bool closed = archive_write_close(zip) == ARCHIVE_OK;
    // The message is taken before archive_write_free, because the handle it comes from is gone
    // after that.
    const std::string reason = written && closed ? "" : archive_error_string(zip);
    archive_write_free(zip);
    if (!written || !closed) {
        // A fixture that silently came out short would make a test pass or
        // fail for the wrong reason.
        throw std::runtime_error("zip fixture: " + reason);
    }
    // Only the first `used` bytes are returned, so the unused tail of the buffer is not part of
    // the archive.
    return std::string(buffer.data(), used);
}

}  // namespace e2e
