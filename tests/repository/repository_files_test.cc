#include "repository/repository_files.h"

#include <gtest/gtest.h>

namespace kelmar {
namespace key {
namespace {

using namespace repository_files;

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
        EXPECT_EQ(isPlainFileName(c.name), c.plain) << '"' << c.name << '"';
    }
}

TEST(RepositoryFilesTest, FixedNames) {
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
    // A configured directory with a trailing separator gives the same paths.
    EXPECT_EQ(lockPath(dir + "/"), dir + "/lock/repository");
    EXPECT_EQ(std::string(kInfoMagic, kInfoMagicSize), "qv-key-repository-1.0\n");
    EXPECT_EQ(kInfoMagicSize, 22u);
}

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

}  // namespace
}  // namespace key
}  // namespace kelmar
