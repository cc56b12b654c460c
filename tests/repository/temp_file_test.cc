/*
 * Checks `TempFile`, which creates a file from a path template whose trailing placeholders are
 * replaced. Each created file must be new, private (mode 0600), empty and uniquely named. Writes
 * go through `stream()` or `writeDurably`, and the file stays after destruction unless
 * `setRemoveOnDestroy(true)` was called, in which case it also goes during exception unwinding. A
 * failed creation throws `FilesystemError` carrying the template and errno.
 */
#include "repository/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <set>

#include "key/filesystem_error.h"
#include "repository/repository_files.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

using test_support::listDirectory;
using test_support::readFile;
using test_support::ScratchDirectory;

// With no '/' at all, `rfind` gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string fileNameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

TEST(TempFileTest, EveryPlaceholderReplacedUniquelyWithPrivateMode) {
    ScratchDirectory dir;
    const struct {
        std::string fileTemplate;
        std::string prefix;
    } templates[] = {{repository_files::kKeyTemplate, "key"},
                     {repository_files::kRegistryTemplate, "registry"}};
    // For each template, 300 files are created. Each name must be the prefix plus eight
    // alphanumeric characters, not the literal placeholders, and no name may repeat.
    for (const auto& t : templates) {
        std::set<std::string> names;
        for (int i = 0; i < 300; ++i) {
            TempFile file(dir / t.fileTemplate);
            const std::string name = fileNameOf(file.path());
            ASSERT_EQ(name.size(), t.prefix.size() + 8) << name;
            EXPECT_EQ(name.compare(0, t.prefix.size(), t.prefix), 0) << name;
            for (std::size_t k = t.prefix.size(); k < name.size(); ++k) {
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name[k]))) << name;
            }
            EXPECT_NE(name.substr(t.prefix.size()), "XXXXXXXX");
            struct stat status;
            ASSERT_EQ(::stat(file.path().c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            // Only the permission and special bits are compared, which must be exactly owner read
            // and write.
            EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
            EXPECT_EQ(status.st_size, 0);
            EXPECT_TRUE(names.insert(name).second) << "name drawn twice: " << name;
        }
        EXPECT_EQ(names.size(), 300u);
    }
    // Two templates times 300 files gives 600; none was marked for removal, so all are still
    // present.
    EXPECT_EQ(listDirectory(dir.path()).size(), 600u) << "files are kept by default";
}

TEST(TempFileTest, WritesThroughTheStreamAndRemovesOnDestroyWhenAsked) {
    ScratchDirectory dir;
    std::string kept;
    std::string dropped;
    {
        TempFile keep(dir / "keyXXXXXXXX");
        keep.stream() << "kept bytes";
        // `keep` is closed before its read below, and is left in place when the scope ends.
        keep.close();
        kept = keep.path();
        TempFile drop(dir / "keyXXXXXXXX");
        drop.setRemoveOnDestroy(true);
        drop.writeDurably("draft");
        dropped = drop.path();
        // `writeDurably` leaves the content readable before destruction; the file goes only when
        // the scope ends.
        EXPECT_EQ(readFile(dropped), "draft");
    }
    EXPECT_EQ(readFile(kept), "kept bytes");
    EXPECT_FALSE(test_support::exists(dropped));
}

TEST(TempFileTest, RemovedWhileAnExceptionUnwinds) {
    ScratchDirectory dir;
    try {
        // The destructor runs as the exception unwinds, removing the file even though it was never
        // closed.
        TempFile file(dir / "registryXXXXXXXX");
        file.setRemoveOnDestroy(true);
        file.stream() << "partial";
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(listDirectory(dir.path()).empty());
}

TEST(TempFileTest, CreationFailures) {
    ScratchDirectory dir;
    struct Case {
        std::string pathTemplate;
        int errorNumber;
    } cases[] = {
        {dir / "missing/keyXXXXXXXX", ENOENT},
        {dir / "keyXXXXX", EINVAL},      // too few placeholders to be unique
        {dir / "XXXXXXXX/key", EINVAL},  // placeholders must end the file name
    };
    for (const Case& c : cases) {
        try {
            TempFile file(c.pathTemplate);
            ADD_FAILURE() << "created " << file.path();
        } catch (const FilesystemError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "mkstemp failed: " + c.pathTemplate + ": " + std::strerror(c.errorNumber));
            EXPECT_EQ(error.errorNumber, c.errorNumber);
        }
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
