/*
 * Tests the change record an install or removal writes before it commits. It pins the record's
 * digest and the exact text `formatIntent` produces, and checks that `parseIntent` reads that text
 * back. It also checks that an older record without named temporary files is accepted. A table of
 * malformed or hostile records must each be refused with an exact message giving the line and
 * fault, so no step reaches outside the repository. The fixture tests cover the record's file
 * under `lock/intent`: writing it, reading it, removing it, and the `FilesystemError` each failure
 * raises with its path.
 */
#include "repository/change_intent.h"

#include <gtest/gtest.h>

#include "key/filesystem_error.h"
#include "repository/repository_files.h"
#include "support/files.h"
#include "support/repository_layout.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

using Kind = ChangeIntent::FinishStep::Kind;
using test_support::listDirectory;
using test_support::readFile;
using test_support::ScratchDirectory;

// The path only appears in the messages `parseIntent` builds. No file is read at it.
const char kPath[] = "/r/lock/intent";

// Uses every field and step kind: a registry draft, creations, a move, deletes, and instance
// writes with and without a temporary file. Its values need percent-encoding for the space,
// percent sign, newline, control byte and non-ASCII bytes.
ChangeIntent sampleIntent() {
    ChangeIntent intent;
    intent.commit = digestOf("<value><struct></struct></value>");
    intent.registryDraft = "registryQw3rTy12";
    intent.creations = {"keys/keyAbCdEfGh", "backup/key12345678"};
    intent.moves = {{"keys/keyOld00001", "backup/key12345678"}};
    intent.finish = {
        {Kind::kDelete, "backup/keyPurged01", ""},
        {Kind::kDelete, "instances/MUL.0004.0001", ""},
        // Key IDs and instance IDs come from data: any byte but the few a
        // file name cannot hold.
        {Kind::kWriteInstance, "instances/ID with space%\xc3\xa9", "inst 6\n%20\x01",
         "instances/.instanceAsDf0987"},
        // As a record of an earlier version has it: no temporary file named.
        {Kind::kWriteInstance, "instances/MUL.0004.0002", "inst 4"},
    };
    return intent;
}

// Compares every field, and each move and finish step in order. The digest uses its own `==`.
bool sameIntent(const ChangeIntent& a, const ChangeIntent& b) {
    if (!(a.commit == b.commit) || a.registryDraft != b.registryDraft ||
        a.creations != b.creations || a.moves.size() != b.moves.size() ||
        a.finish.size() != b.finish.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.moves.size(); ++i) {
        if (a.moves[i].from != b.moves[i].from || a.moves[i].to != b.moves[i].to) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.finish.size(); ++i) {
        if (a.finish[i].kind != b.finish[i].kind || a.finish[i].path != b.finish[i].path ||
            a.finish[i].value != b.finish[i].value || a.finish[i].draft != b.finish[i].draft) {
            return false;
        }
    }
    return true;
}

// An empty text hashes to the FNV-1a 64-bit offset basis, since no byte is folded in. The length
// counts bytes: "foobar" gives 6. A change of letter case alone changes the digest.
TEST(ChangeIntentTest, DigestIsFnv1a64AndLength) {
    EXPECT_EQ(digestOf("").hash, 0xcbf29ce484222325ull);
    EXPECT_EQ(digestOf("a").hash, 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(digestOf("foobar").hash, 0x85944171f73967e8ull);
    EXPECT_EQ(digestOf("foobar").length, 6u);
    EXPECT_FALSE(digestOf("foobar") == digestOf("foobaR"));
}

// The text is what another version of the program finds after a crash:
// its form is pinned here, not only its round trip.
TEST(ChangeIntentTest, TextOfARecord) {
    // Hand-set fields, so the expected text below can be traced exactly.
    ChangeIntent intent;
    intent.commit = {0x0123456789abcdefull, 42};
    intent.registryDraft = "registryQw3rTy12";
    intent.creations = {"keys/keyAbCdEfGh", "backup/key12345678"};
    intent.moves = {{"keys/keyOld00001", "backup/key12345678"}};
    intent.finish = {
        {Kind::kDelete, "keys/keyOld00002", ""},
        {Kind::kWriteInstance, "instances/MUL.0006.0001", "inst 6", "instances/.instanceAsDf0987"}};
    // The record runs in order: header, commit, draft, creates, moves, finish steps, then "end".
    // The commit is written as 16 hex digits and a decimal length (42). The space in "inst 6" is
    // written as `%20`.
    EXPECT_EQ(formatIntent(intent),
              "corvent-change 1\n"
              "commit 0123456789abcdef 42\n"
              "draft registryQw3rTy12\n"
              "create keys/keyAbCdEfGh\n"
              "create backup/key12345678\n"
              "move keys/keyOld00001 backup/key12345678\n"
              "delete keys/keyOld00002\n"
              "instance instances/MUL.0006.0001 inst%206 instances/.instanceAsDf0987\n"
              "end\n");
}

// A record written before temporary files were named in it: read, with no
// temporary file to delete.
TEST(ChangeIntentTest, ReadsARecordThatNamesNoTemporaryFile) {
    // No "draft" line, and the instance step has only its path and value.
    const ChangeIntent intent = parseIntent(
        "corvent-change 1\n"
        "commit 0123456789abcdef 42\n"
        "create keys/keyAbCdEfGh\n"
        "instance instances/MUL.0006.0001 inst%206\n"
        "end\n",
        kPath);
    // A missing draft reads as an empty name, as does a missing instance temporary file.
    EXPECT_EQ(intent.registryDraft, "");
    ASSERT_EQ(intent.finish.size(), 1u);
    EXPECT_EQ(intent.finish[0].value, "inst 6");
    EXPECT_EQ(intent.finish[0].draft, "");
}

TEST(ChangeIntentTest, ReadsBackWhatItWrites) {
    // A default-constructed intent must also survive the round trip, with no draft and no steps.
    for (const ChangeIntent& intent : {sampleIntent(), ChangeIntent()}) {
        const std::string text = formatIntent(intent);
        EXPECT_TRUE(sameIntent(parseIntent(text, kPath), intent)) << text;
    }
}

// Each refused with the line and what is wrong; none gives a step that
// could reach outside the repository or touch its other files.
TEST(ChangeIntentTest, MalformedAndHostileRecordsAreRefused) {
    // `head.substr(17)` drops the 17 bytes of "corvent-change 1\n", leaving only the commit line
    // after the other header.
    const std::string head = "corvent-change 1\ncommit 0123456789abcdef 42\n";
    struct Case {
        const char* label;
        std::string text;
        std::string error;  // after "Cannot read change record \"<path>\", "
    } cases[] = {
        {"empty", "", "line 1: the record ends without \"end\""},
        {"another format", "corvent-change 2\n" + head.substr(17) + "end\n",
         "line 1: not a change record (expected \"corvent-change 1\")"},
        {"no digest", "corvent-change 1\ncreate keys/keyA\nend\n", "line 2: no commit digest"},
        {"short digest", "corvent-change 1\ncommit 0123 42\nend\n",
         "line 2: a malformed commit digest"},
        {"digest without length", "corvent-change 1\ncommit 0123456789abcdef\nend\n",
         "line 2: no commit digest"},
        {"length not a number", "corvent-change 1\ncommit 0123456789abcdef -1\nend\n",
         "line 2: a malformed commit digest"},
        {"unknown step", head + "rename keys/a backup/b\nend\n",
         "line 3: unknown step \"rename\" with 2 fields"},
        {"step with a field too many", head + "delete keys/a keys/b\nend\n",
         "line 3: unknown step \"delete\" with 2 fields"},
        {"cut off before its end", head + "create keys/keyA\n",
         "line 4: the record ends without \"end\""},
        {"cut off in a line", head + "create keys/ke", "line 3: the last line is cut off"},
        {"text after the end", head + "end\ncreate keys/keyA\n", "line 3: text after \"end\""},
        {"empty field", head + "delete  keys/a\nend\n", "line 3: an empty field"},
        {"raw byte", head + "delete keys/a\tb\nend\n",
         "line 3: a byte that must be percent-encoded"},
        {"bad escape", head + "delete keys/a%zz\nend\n",
         "line 3: \"%\" not followed by two hex digits"},
        {"short escape", head + "delete keys/a%4\nend\n",
         "line 3: \"%\" not followed by two hex digits"},
        {"absolute path", head + "delete /etc/passwd\nend\n",
         "line 3: \"/etc/passwd\" is not a file this step may touch"},
        {"parent folder", head + "delete ../victim\nend\n",
         "line 3: \"../victim\" is not a file this step may touch"},
        {"path below a name", head + "delete keys/a/b\nend\n",
         "line 3: \"keys/a/b\" is not a file this step may touch"},
        {"dot-dot name", head + "create keys/..\nend\n",
         "line 3: \"keys/..\" is not a file this step may touch"},
        {"encoded separators", head + "delete backup%2F..%2F..%2F..%2Fetc%2Fpasswd\nend\n",
         "line 3: \"backup/../../../etc/passwd\" is not a file this step may touch"},
        {"encoded NUL", head + "delete keys/a%00b\nend\n",
         "line 3: \"keys/a%00b\" is not a file this step may touch"},
        {"the registry", head + "delete registry.xml\nend\n",
         "line 3: \"registry.xml\" is not a file this step may touch"},
        {"the lock", head + "delete lock/repository\nend\n",
         "line 3: \"lock/repository\" is not a file this step may touch"},
        {"a handler program", head + "delete restart/recorder\nend\n",
         "line 3: \"restart/recorder\" is not a file this step may touch"},
        {"creation in instances", head + "create instances/x\nend\n",
         "line 3: \"instances/x\" is not a file this step may touch"},
        {"move out of backup", head + "move backup/a keys/b\nend\n",
         "line 3: \"backup/a\" is not a file this step may touch"},
        {"instance outside instances", head + "instance keys/x value\nend\n",
         "line 3: \"keys/x\" is not a file this step may touch"},
        {"creation after the commit's steps", head + "delete keys/a\ncreate keys/b\nend\n",
         "line 4: \"create\" after a step that follows the commit"},
        // The temporary files a record names are deleted by recovery: only
        // names drawn from the program's templates, in their folders.
        {"a name one letter short", head + "draft registry2025010\nend\n",
         "line 3: \"draft\" that names no temporary file of the registry"},
        {"registry.xml as the draft", head + "draft registry.xml\nend\n",
         "line 3: \"draft\" that names no temporary file of the registry"},
        {"a key file as the draft", head + "draft keys/keyAbCdEfGh\nend\n",
         "line 3: \"draft\" that names no temporary file of the registry"},
        {"two drafts", head + "draft registryAAAAAAAA\ndraft registryBBBBBBBB\nend\n",
         "line 4: \"draft\" after another step"},
        {"draft after a step", head + "create keys/a\ndraft registryAAAAAAAA\nend\n",
         "line 4: \"draft\" after another step"},
        {"draft without a name", head + "draft\nend\n",
         "line 3: \"draft\" that names no temporary file of the registry"},
        {"an instance file as an instance's draft",
         head + "instance instances/A.1 v instances/B.2\nend\n",
         "line 3: \"instances/B.2\" is not a temporary instance file"},
        {"an instance draft outside instances",
         head + "instance instances/A.1 v keys/.instanceAAAAAAAA\nend\n",
         "line 3: \"keys/.instanceAAAAAAAA\" is not a file this step may touch"},
        {"instance with a field too many",
         head + "instance instances/A.1 v instances/.instanceAAAAAAAA x\nend\n",
         "line 3: unknown step \"instance\" with 4 fields"},
    };
    // Each case must throw `ExChangeRecord`, not just fail. Line numbers count from 1, and encoded
    // separators are decoded before the path check. Per the expected messages, an encoded NUL is
    // reported still encoded.
    for (const Case& c : cases) {
        try {
            parseIntent(c.text, kPath);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const ExChangeRecord& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Cannot read change record \"") + kPath + "\", " + c.error)
                << c.label;
        }
    }
}

// Each test gets a scratch directory with the repository's folders, so `lock/` exists before the
// record is written.
class ChangeIntentFileTest : public ::testing::Test {
  protected:
    void SetUp() override { test_support::makeRepositoryLayout(dir_.path()); }
    std::string record() const { return repository_files::intentPath(dir_.path()); }
    ScratchDirectory dir_;
};

TEST_F(ChangeIntentFileTest, WrittenReadAndRemoved) {
    // With no record, `readIntent` gives an empty optional and does not throw.
    EXPECT_FALSE(intentExists(dir_.path()));
    EXPECT_FALSE(readIntent(dir_.path()));

    writeIntent(dir_.path(), sampleIntent());
    EXPECT_EQ(readFile(record()), formatIntent(sampleIntent()));
    // The temporary copy it went through is gone.
    EXPECT_EQ(listDirectory(dir_ / "lock"), std::vector<std::string>{"intent"});
    EXPECT_TRUE(intentExists(dir_.path()));
    // The file read back must equal the sample field for field, not only byte for byte.
    const std::optional<ChangeIntent> read = readIntent(dir_.path());
    ASSERT_TRUE(read);
    EXPECT_TRUE(sameIntent(*read, sampleIntent()));

    // Removal leaves `lock/` empty.
    removeIntent(dir_.path());
    EXPECT_TRUE(listDirectory(dir_ / "lock").empty());
    EXPECT_FALSE(readIntent(dir_.path()));
    // Deleting a record that is gone already is no failure.
    EXPECT_NO_THROW(removeIntent(dir_.path()));
}

// A directory at the record's path counts as existing. Reading and removing it must fail instead
// of treating it as no record.
TEST_F(ChangeIntentFileTest, FailuresAreReportedWithThePath) {
    // A record that is no file cannot be read, and is not taken for none.
    dir_.makeDirectory("lock/intent/inside");
    EXPECT_TRUE(intentExists(dir_.path()));
    try {
        readIntent(dir_.path());
        ADD_FAILURE() << "a directory read as a record";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "Cannot open file");
        EXPECT_EQ(e.path, record());
        // The error carries `EISDIR`, raised when the directory is opened for reading.
        EXPECT_EQ(e.errorNumber, EISDIR);
    }
    try {
        removeIntent(dir_.path());
        ADD_FAILURE() << "a directory removed as a record";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "Cannot remove file");
        EXPECT_EQ(e.path, record());
    }
    // With `lock/` gone, writing fails at the temporary file. The reported path is the `mkstemp`
    // template in that folder, with `ENOENT`.
    test_support::removeTree(dir_ / "lock");
    try {
        writeIntent(dir_.path(), sampleIntent());
        ADD_FAILURE() << "written without a lock folder";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "mkstemp failed");
        EXPECT_EQ(e.path, dir_ / "lock/intentXXXXXXXX");
        EXPECT_EQ(e.errorNumber, ENOENT);
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
