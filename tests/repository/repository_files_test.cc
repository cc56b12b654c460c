/*
 * Checks the path rules of the repository layout: which names taken from data count as one plain
 * file name, the fixed paths built from a repository directory, and which names a temporary-name
 * template could have produced. The path builders that take a name from data (keyFilePath,
 * instancePath, backupFilePath, changedFilePath) return an empty optional for the rejected names
 * shown here. The cases therefore mark the line between a name that stays inside its folder and
 * one that could leave it.
 */
#include "repository/repository_files.h"

#include <gtest/gtest.h>

namespace kelmar {
namespace key {
namespace {

using namespace repository_files;

// A lone dot or two dots are refused, but dots inside a longer name ("..hidden", "a.") are
// allowed; the empty name, any forward or back slash and any NUL byte are refused. The NUL cases
// use the length-taking string constructor, since a C-string literal would end at the NUL and lose
// the byte after it.
TEST(RepositoryFilesTest, PlainFileNames) {
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"12345.6789", true},
        {"keyAb3dE9fZ", true},
        {"..hidden", true},
        {"a.", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../registry.xml", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"a\\b", false},
        {"..\\..\\x", false},
        {std::string("a\0b", 3), false},
        {std::string(1, '\0'), false},
    };
    for (const Case& c : cases) {
        // The quoted name labels the failing case in the test output.
        EXPECT_EQ(isPlainFileName(c.name), c.plain) << '"' << c.name << '"';
    }
}

TEST(RepositoryFilesTest, FixedNames) {
    // Each fixed path is the directory joined with one fixed relative name. Each template ends in
    // eight X characters, the placeholder that mkstemp replaces when it draws a unique name.
    const std::string dir = "/opt/tarvo/admin/repository";
    EXPECT_EQ(infoPath(dir), dir + "/info");
    EXPECT_EQ(registryPath(dir), dir + "/registry.xml");
    EXPECT_EQ(keysDirectory(dir), dir + "/keys");
    EXPECT_EQ(instancesDirectory(dir), dir + "/instances");
    EXPECT_EQ(backupDirectory(dir), dir + "/backup");
    EXPECT_EQ(lockDirectory(dir), dir + "/lock");
    EXPECT_EQ(lockPath(dir), dir + "/lock/repository");
    EXPECT_EQ(restartDirectory(dir), dir + "/restart");
    EXPECT_EQ(registryTemplate(dir), dir + "/registryXXXXXXXX");
    EXPECT_EQ(keyTemplate(dir), dir + "/keys/keyXXXXXXXX");
    EXPECT_EQ(backupTemplate(dir), dir + "/backup/keyXXXXXXXX");
    EXPECT_EQ(intentPath(dir), dir + "/lock/intent");
    EXPECT_EQ(intentTemplate(dir), dir + "/lock/intentXXXXXXXX");
    EXPECT_EQ(instanceDraftTemplate(dir), dir + "/instances/.instanceXXXXXXXX");
    // A configured directory with a trailing separator gives the same paths.
    EXPECT_EQ(lockPath(dir + "/"), dir + "/lock/repository");
    // The magic is compared with its explicit size, so the trailing newline is part of it: 21
    // visible characters plus the newline give 22.
    EXPECT_EQ(std::string(kInfoMagic, kInfoMagicSize), "qv-key-repository-1.0\n");
    EXPECT_EQ(kInfoMagicSize, 22u);
}

// A name read from data is joined to its folder only when it is plain; otherwise the optional is
// empty, so none of these cases gets a path outside keys, instances or backup.
TEST(RepositoryFilesTest, NamesFromDataOnlyWhenPlain) {
    const std::string dir = "/r";
    EXPECT_EQ(keyFilePath(dir, "keyABCDEFGH").value(), "/r/keys/keyABCDEFGH");
    EXPECT_EQ(instancePath(dir, "1234.5678").value(), "/r/instances/1234.5678");
    EXPECT_EQ(backupFilePath(dir, "key12345678").value(), "/r/backup/key12345678");
    EXPECT_FALSE(keyFilePath(dir, "../registry.xml"));
    EXPECT_FALSE(instancePath(dir, ".."));
    EXPECT_FALSE(instancePath(dir, ""));
    EXPECT_FALSE(backupFilePath(dir, "..\\info"));
}

// The next writer deletes what matches without a record naming it: only
// what a template gives may match.
TEST(RepositoryFilesTest, DrawnNames) {
    // A name matches only with the template's prefix exactly, case included, followed by exactly
    // eight letters or digits. "registry00000000" shows that digits alone are a valid draw. Seven
    // or nine drawn characters fail, as does a '-', '.' or '/' among them.
    struct Case {
        std::string name;
        const char* from;
        bool drawn;
    } cases[] = {
        {"registryAb3dE9fZ", kRegistryTemplate, true},
        {"registry00000000", kRegistryTemplate, true},
        {"registry.xml", kRegistryTemplate, false},
        {"registryAb3dE9f", kRegistryTemplate, false},
        {"registryAb3dE9fZ1", kRegistryTemplate, false},
        {"registryAb3d-9fZ", kRegistryTemplate, false},
        {"registryAb3d.9fZ", kRegistryTemplate, false},
        {"RegistryAb3dE9fZ", kRegistryTemplate, false},
        {"intentAb3dE9fZ", kIntentTemplate, true},
        {"intent", kIntentTemplate, false},
        {".instanceAb3dE9fZ", kInstanceDraftTemplate, true},
        {"instanceAb3dE9fZ1", kInstanceDraftTemplate, false},
        {"keyAb3dE9fZ", kKeyTemplate, true},
        {"keyAb3d/9fZ", kKeyTemplate, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDrawnFrom(c.name, c.from), c.drawn) << c.name << " from " << c.from;
    }
}

TEST(RepositoryFilesTest, FilesOfAChange) {
    const std::string dir = "/r";
    // relativePath builds the folder/name form that a change record stores. changedFilePath turns
    // that form back into a full path only when the first component is one of the allowed folders
    // and the rest is one plain file name.
    EXPECT_EQ(relativePath(kBackup, "keyABCDEFGH"), "backup/keyABCDEFGH");
    const auto all = {kKeys, kBackup, kInstances};
    EXPECT_EQ(changedFilePath(dir, "keys/keyABCDEFGH", all).value(), "/r/keys/keyABCDEFGH");
    EXPECT_EQ(changedFilePath(dir, "instances/1234.5678", all).value(), "/r/instances/1234.5678");
    EXPECT_EQ(changedFilePath(dir, "backup/keyABCDEFGH", {kBackup}).value(),
              "/r/backup/keyABCDEFGH");
    // Each hostile form fails for its own reason: a second path component, an empty or missing
    // file name, a folder not in the list (registry, lock, restart), a leading ".." or "/", a
    // backslash, or a doubled separator.
    for (const char* hostile :
         {"keys/keyA/../../x", "keys/..", "keys/", "keys", "registry.xml", "lock/repository",
          "restart/handler", "../keys/x", "/keys/x", "", "keys\\x", "keys//x"}) {
        EXPECT_FALSE(changedFilePath(dir, hostile, all)) << hostile;
    }
    // A folder the step does not allow.
    EXPECT_FALSE(changedFilePath(dir, "keys/keyABCDEFGH", {kBackup}));
}

}  // namespace
}  // namespace key
}  // namespace kelmar
