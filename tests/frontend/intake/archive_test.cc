/*
 * Exercises archive intake: recognising an archive by its file name or its content, creating a
 * uniquely named temporary folder in the temporary directory, and unpacking an archive's single
 * file there. Each test builds its input in scratch space with the shared fixtures, calls the
 * static Archive functions, and checks results, error messages, error codes and the label of the
 * first error context. leftovers() lists what remains in the temporary directory, which shows
 * whether a folder was removed. The temporary-folder tests pass their own name generator, so
 * collisions and retry limits happen deterministically, and they redirect TMPDIR to force
 * directory creation to fail.
 */
#include "frontend/intake/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "frontend/intake/archive_driver.h"
#include "frontend/intake/intake_fixtures.h"
#include "runtime/system_error.h"

namespace {

using namespace intake_test;

// Adds nothing to ScratchTest; it only gives these tests their own suite name.
class ArchiveTest : public ScratchTest {};

// --- recognising archives ----------------------------------------------------

struct DetectCase {
    // Label passed to SCOPED_TRACE so a failing row can be identified inside the single looping
    // test.
    const char* name;
    std::string fileName;
    // Writes the test input at the full path it is given.
    std::function<void(const std::string&)> make;
    // Passed as the second argument of isArchive; when false, only the name is judged, as
    // ZipNotLookedInto shows by turning a real zip into a non-archive.
    bool lookInside;
    // Expected result of isArchive for this row.
    bool archive;
};

// Keeps the table rows short; it only forwards to writeFile.
void text(const std::string& path, const std::string& content) {
    writeFile(path, content);
}

// Names decide on their own: a text file called key.zip counts even unread, the suffix is compared
// without regard to case, it must follow the last dot exactly (key.azip fails), and only the
// file's own name counts, not a folder above it (key.zip.d/key fails).
const DetectCase kDetectCases[] = {
    {"XmlKey", "key", [](auto p) { text(p, kXmlKey); }, true, false},
    {"ArmouredKey", "key", [](auto p) { text(p, armour(kXmlKey)); }, true, false},
    // A uuencoded file is no archive, even though libarchive could decode it.
    {"UuencodedWithHeader", "key", [](auto p) { text(p, uuencodedFile(kXmlKey, "key.xml")); }, true,
     false},
    {"ArmouredWithUuencodeHeader", "key",
     [](auto p) {
         // Puts the armour begin marker before the uuencode header, so detection must also reject
         // uuencoded data that is wrapped in armour.
         text(p,
              std::string(kArmourBegin) + "\n" + uuencodedFile(kXmlKey, "k") + kArmourEnd + "\n");
     },
     true, false},
    {"EmptyFile", "key", [](auto p) { text(p, ""); }, true, false},
    {"ProgramImage", "setup", [](auto p) { text(p, withAppendedKey(elfImage(), kXmlKey)); }, true,
     false},
    {"MtreeLikeText", "key", [](auto p) { text(p, "#mtree\n. type=dir\n"); }, true, false},
    {"ZipByContent", "download", [](auto p) { writeArchive(p, Kind::Zip, {file("k", "x")}); }, true,
     true},
    {"TarByContent", "download", [](auto p) { writeArchive(p, Kind::Tar, {file("k", "x")}); }, true,
     true},
    {"TgzByContent", "download", [](auto p) { writeArchive(p, Kind::Tgz, {file("k", "x")}); }, true,
     true},
    {"PlainGzByContent", "download",
     [](auto p) { writeArchive(p, Kind::PlainGz, {file("k", "x")}); }, true, true},
    {"PlainBz2ByContent", "download",
     [](auto p) { writeArchive(p, Kind::PlainBz2, {file("k", "x")}); }, true, true},
    {"ZipNotLookedInto", "download", [](auto p) { writeArchive(p, Kind::Zip, {file("k", "x")}); },
     false, false},
    {"KnownExtensionWithText", "key.zip", [](auto p) { text(p, kXmlKey); }, false, true},
    {"ExtensionCaseIgnored", "KEY.TgZ", [](auto p) { text(p, kXmlKey); }, false, true},
    {"ArjExtension", "key.arj", [](auto p) { text(p, kXmlKey); }, false, true},
    {"RarExtension", "key.rar", [](auto p) { text(p, kXmlKey); }, false, true},
    {"TbzExtension", "key.tbz", [](auto p) { text(p, kXmlKey); }, false, true},
    {"GzExtension", "key.xml.gz", [](auto p) { text(p, kXmlKey); }, false, true},
    {"TarExtension", "key.tar", [](auto p) { text(p, kXmlKey); }, false, true},
    {"ExtensionMustBeWhole", "key.azip", [](auto p) { text(p, kXmlKey); }, true, false},
    {"ExtensionOnFolderOnly", "key.zip.d/key", [](auto p) { text(p, kXmlKey); }, true, false},
};

TEST_F(ArchiveTest, IsArchiveByExtensionOrContent) {
    for (const DetectCase& c : kDetectCases) {
        SCOPED_TRACE(c.name);
        const std::string path = workFile(c.fileName);
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
        // The mkdir before this creates the parent folder needed by key.zip.d/key; its result is
        // not checked, so a parent that already exists does no harm.
        c.make(path);
        EXPECT_EQ(Archive::isArchive(path, c.lookInside), c.archive);
    }
}

// Reading content of a file that does not exist yields false rather than an exception.
TEST_F(ArchiveTest, MissingFileIsNoArchiveByContent) {
    EXPECT_FALSE(Archive::isArchive(workFile("absent"), true));
}

// --- the temporary folder -------------------------------------------------------

TEST_F(ArchiveTest, TemporaryFolderIsBracedUuidInTmpdir) {
    // randomUuid is the production name generator; the test only checks the shape of the name it
    // yields.
    RunTime::TemporaryFolder folder = Archive::makeTemporaryFolder("a.zip", Archive::randomUuid);
    const std::string prefix = tmp() + "/";
    ASSERT_EQ(folder.path().compare(0, prefix.size(), prefix), 0) << folder.path();
    // Lowercase hex in 8-4-4-4-12 groups, wrapped in braces that makeTemporaryFolder adds around
    // the generated text.
    EXPECT_THAT(folder.path().substr(prefix.size()),
                ::testing::MatchesRegex("\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                        "[0-9a-f]{12}\\}"));
    // While the folder object lives, its directory is the only entry in the temporary directory.
    EXPECT_THAT(leftovers(), ::testing::SizeIs(1));
}

TEST_F(ArchiveTest, TakenNamesAreSkipped) {
    // Pre-creating {taken} makes the first candidate collide.
    ASSERT_EQ(::mkdir((tmp() + "/{taken}").c_str(), 0700), 0);
    int calls = 0;
    RunTime::TemporaryFolder folder = Archive::makeTemporaryFolder(
        "a.zip", [&] { return ++calls == 1 ? std::string("taken") : std::string("free"); });
    EXPECT_EQ(folder.path(), tmp() + "/{free}");
    // Two calls: one collision and one success, so a taken name triggers exactly one retry.
    EXPECT_EQ(calls, 2);
}

TEST_F(ArchiveTest, GivesUpAfterFifteenTakenNames) {
    // Any existing entry blocks a name; here it is a regular file rather than a folder.
    writeFile(tmp() + "/{taken}", "a file counts as taken too");
    int calls = 0;
    const std::string label = expectVexception(
        [&] {
            // The generator always collides, so the retry limit must end the loop; the archive
            // path in the message need not exist.
            Archive::makeTemporaryFolder("/srv/a.zip", [&] {
                ++calls;
                return std::string("taken");
            });
        },
        "Archive /srv/a.zip is invalid.");
    EXPECT_EQ(label, "Archive::unpackTemporary");
    // Fifteen attempts are made before the invalid-archive error is raised.
    EXPECT_EQ(calls, 15);
}

TEST_F(ArchiveTest, TmpdirThatIsAFileIsReportedByMakeDir) {
    writeFile(base_ + "/plainfile", "");
    ::setenv("TMPDIR", (base_ + "/plainfile").c_str(), 1);
    try {
        Archive::makeTemporaryFolder("a.zip", [] { return std::string("x"); });
        FAIL() << "no exception";
    } catch (const vosexception& e) {
        // The message combines the system text, the errno and the failed CreateDirectory path; any
        // vosexception is accepted here.
        EXPECT_EQ(e.message(), "Not a directory (Error code 20) at CreateDirectory(" + base_ +
                                   "/plainfile/{x})");
        EXPECT_EQ(e.context().front().label, "makeDir");
    }
}

TEST_F(ArchiveTest, FolderThatCannotBeCreatedIsASystemError) {
    ::setenv("TMPDIR", (base_ + "/missing").c_str(), 1);
    try {
        Archive::makeTemporaryFolder("a.zip", [] { return std::string("x"); });
        FAIL() << "no exception";
    } catch (const VFileNotFoundException& e) {
        EXPECT_EQ(e.message(), "No such file or directory (Error code 2) at CreateDirectory(" +
                                   base_ + "/missing/{x})");
        EXPECT_EQ(e.context().front().label, "makeDir");
    }
}

// --- extraction ------------------------------------------------------------------

TEST_F(ArchiveTest, FileDataKeepsFolderUntilReleased) {
    const std::string path = workFile("key.zip");
    writeArchive(path, Kind::Zip, {file("key.xml", kXmlKey)});
    {
        // The block bounds the lifetime of extracted: its folder member keeps the unpacked file on
        // disk until the closing brace, after which leftovers must be empty.
        Archive::ExtractedFile extracted = Archive::fileData(path);
        EXPECT_EQ(extracted.data, kXmlKey);
        EXPECT_EQ(extracted.path, extracted.folder.path() + "/key.xml");
        EXPECT_EQ(readFile(extracted.path), kXmlKey);
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ArchiveTest, PlainCompressedFileIsNamedAfterArchive) {
    const struct {
        const char* archiveName;
        const char* fileName;
    } cases[] = {{"key.xml.gz", "key.xml"}, {"KEY.XML.GZ", "KEY.XML"}, {"key.tgz", "key"},
                 {"download", "download"},  {".gz", "data"},           {"..gz", "data"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archiveName);
        const std::string path = workFile(c.archiveName);
        // The member name passed to writeArchive plays no part in the expected name.
        writeArchive(path, Kind::PlainGz, {file("ignored", kXmlKey)});
        Archive::ExtractedFile extracted = Archive::fileData(path);
        EXPECT_EQ(extracted.path, extracted.folder.path() + "/" + c.fileName);
        EXPECT_EQ(extracted.data, kXmlKey);
    }
}

TEST_F(ArchiveTest, GzipOfSeveralMembersIsOneFile) {
    const std::string first = workFile("first.gz");
    const std::string second = workFile("second.gz");
    writeArchive(first, Kind::PlainGz, {file("x", "<key>")});
    writeArchive(second, Kind::PlainGz, {file("x", "</key>")});
    const std::string path = workFile("key.xml.gz");
    // Two gzip members joined byte for byte decode as one stream, so "<key>" and "</key>" come
    // back as "<key></key>".
    writeFile(path, readFile(first) + readFile(second));
    EXPECT_EQ(Archive::fileData(path).data, "<key></key>");
}

TEST_F(ArchiveTest, OverwritesRepeatedEntry) {
    const std::string path = workFile("twice.tar");
    writeArchive(path, Kind::Tar, {file("key.xml", "first"), file("key.xml", "second")});
    // Two tar entries with the same name leave one file holding the later contents, and they do
    // not count as more than one file.
    EXPECT_EQ(Archive::fileData(path).data, "second");
}

TEST_F(ArchiveTest, WorkingDirectoryIsRestoredAfterExtraction) {
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    const std::string path = workFile("key.zip");
    writeArchive(path, Kind::Zip, {file("key.xml", kXmlKey)});
    // unpackTemporary hands back the folder itself instead of reading the file's data.
    RunTime::TemporaryFolder folder = Archive::unpackTemporary(path);
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(readFile(folder.path() + "/key.xml"), kXmlKey);
}

TEST_F(ArchiveTest, WorkingDirectoryIsRestoredAfterRefusedEntry) {
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    const std::string path = workFile("evil.tar");
    writeArchive(path, Kind::Tar, {file("../escape", "x")});
    // An entry that climbs out with ../ is refused; the working directory must still be the one
    // that was current before the call.
    EXPECT_THROW(Archive::unpackTemporary(path), vosexception);
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// Extraction onto a full disk: every format fails with the unpack error and
// the system's reason, and leaves nothing in the temporary directory.
TEST_F(ArchiveTest, FullTemporaryDirectoryFailsTheUnpackingWithItsReason) {
    // Mounts a 64 KiB tmpfs over the temporary directory so that writing the large entry runs out
    // of space.
    ScopedTmpfs small(tmp(), "64k");
    if (!small.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const struct {
        Kind kind;
        const char* name;
    } archives[] = {{Kind::Zip, "key.zip"}, {Kind::Tgz, "key.tgz"}, {Kind::PlainGz, "key.xml.gz"}};
    for (const auto& c : archives) {
        SCOPED_TRACE(c.name);
        const std::string path = workFile(c.name);
        // 200000 bytes cannot fit into 64 KiB, so extraction fails partway in every format.
        writeArchive(path, c.kind, {file("key.xml", std::string(200000, 'k'))});
        try {
            Archive::fileData(path);
            ADD_FAILURE() << "no exception";
        } catch (const vosexception& e) {
            // The code is 1 whatever the system reason was; the reason appears only in the message
            // text.
            EXPECT_EQ(e.code(), 1);
            EXPECT_EQ(e.message(),
                      "Write failed: No space left on device (Error code 1) at Unable to unpact "
                      "archive " +
                          path);
            EXPECT_EQ(e.context().front().label, "Archive::unpackTemporary");
        }
        // Checked after each format, so a partly written folder from any one of them would be
        // caught.
        EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    }
}

// A folder nested deeper than a path can name, with more levels than the
// process may hold descriptors, is still removed with the failed intake.
TEST_F(ArchiveTest, FolderNestedDeeperThanPathMaxLeavesNothingBehind) {
    std::string deep;
    for (int level = 0; level < 60; ++level) {
        // Sixty levels of 100 characters plus a slash make a 6060-character path, longer than the
        // 4096 that PATH_MAX allows on Linux.
        deep += std::string(100, 'd') + "/";
    }
    const std::string path = workFile("deep.tar");
    writeArchive(path, Kind::Tar, {folder(deep), file(deep + "key.xml", kXmlKey)});
    // Forty descriptors are fewer than the sixty levels, so removal cannot hold a descriptor open
    // for every level at once.
    ScopedDescriptorLimit limit(40);
    expectVexception([&] { Archive::fileData(path); },
                     "The archive file contains more than one file and will be ignored.");
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ArchiveTest, ArchiveErrorsCarryCodeOneAndTheLibraryText) {
    const std::string path = workFile("text.zip");
    // XML text under a .zip name makes the archive library fail to read it.
    writeFile(path, kXmlKey);
    try {
        Archive::unpackTemporary(path);
        FAIL() << "no exception";
    } catch (const vosexception& e) {
        EXPECT_EQ(e.code(), 1);
        // Code 1 selects no special class: it is not EPERM here.
        EXPECT_EQ(dynamic_cast<const VAccessDeniedException*>(&e), nullptr);
        // The library's own text comes first, then code 1, then the invalid-archive sentence
        // naming the path.
        EXPECT_THAT(e.message(),
                    ::testing::MatchesRegex(".+ \\(Error code 1\\) at Archive .*/text\\.zip is "
                                            "invalid\\."));
        EXPECT_EQ(e.context().front().label, "Archive::unpackTemporary");
    }
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

}  // namespace
