// Which keys have an instance file, told from one listing of "instances":
// always the answer a lookup of each name gives; and how much of one is read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "key/filesystem_error.h"
#include "repository/instance_file.h"
#include "repository/read_bounds.h"
#include "repository/repository_fixture.h"

namespace kelmar {
namespace key {
namespace {

using namespace testing;

// Each case starts from a fresh repository with an empty "instances" folder, applies its setup,
// then asks both the one-listing InstanceFileNames and the per-name instanceFileExists; both must
// give the case's answer, so the two ways of asking cannot drift apart.
TEST(InstanceFileNames, AnswersAsALookupOfEachName) {
    struct Case {
        const char* name;
        std::function<void(const RepositoryDirectory&)> make;
        const char* keyId;
        bool exists;
    };
    // Makes a setup writing a regular file of the given name under "instances"; the name is kept
    // as a pointer, which string literals outlive.
    const auto file = [](const char* name) {
        return [name](const RepositoryDirectory& dir) {
            writeFile(dir / (std::string("instances/") + name), "instance 1");
        };
    };
    const std::vector<Case> cases = {
        {"a file of the key's name", file("TRV.00001234.0001"), "TRV.00001234.0001", true},
        {"another key's file", file("TRV.00001234.0001"), "TRV.00001234.0002", false},
        {"a name that differs in case", file("trv.00001234.0001"), "TRV.00001234.0001", false},
        {"a folder of the key's name",
         [](const RepositoryDirectory& dir) { dir.makeDirectory("instances/ADD.7"); }, "ADD.7",
         true},
        {"a dangling link of the key's name",
         [](const RepositoryDirectory& dir) {
             // The link leads nowhere yet the answer is true, so a name is present whatever it
             // points at.
             ASSERT_EQ(::symlink("nowhere", (dir / "instances/ADD.7").c_str()), 0);
         },
         "ADD.7", true},
        {"no instances folder",
         [](const RepositoryDirectory& dir) { test_support::removeTree(dir / "instances"); },
         "ADD.7", false},
        {"a file where the folder belongs",
         [](const RepositoryDirectory& dir) {
             test_support::removeTree(dir / "instances");
             // An empty regular file stands where the folder belongs, and the lookup must answer
             // false rather than fail.
             writeFile(dir / "instances", "");
         },
         "ADD.7", false},
        {"a key ID that is not a file name",
         [](const RepositoryDirectory& dir) { writeFile(dir / "info2", ""); }, "../info2", false},
        {"an empty key ID", [](const RepositoryDirectory&) {}, "", false},
    };
    for (const Case& c : cases) {
        RepositoryDirectory dir;
        dir.makeDirectory("instances");
        c.make(dir);
        // Taken after the setup, so the listing sees exactly what the case built.
        const InstanceFileNames names(dir.path());
        EXPECT_EQ(names.exists(c.keyId), c.exists) << c.name;
        EXPECT_EQ(instanceFileExists(dir.path(), c.keyId), c.exists) << c.name;
    }
}

// An instance file is read up to the bound every instance ID an install
// writes stays within; past it, every load fails with the bound's text.
TEST(InstanceFile, IsReadUpToItsBound) {
    RepositoryDirectory dir;
    dir.makeDirectory("instances");
    const std::string path = dir / "instances/MUL.0001.0001";
    writeFile(path, std::string(kMaxInstanceFileSize, 'i'));
    // A file exactly at the bound is read in full; the next write adds one byte, so the bound is
    // inclusive.
    EXPECT_EQ(readInstanceFile(path).size(), kMaxInstanceFileSize);
    writeFile(path, std::string(kMaxInstanceFileSize + 1, 'i'));
    try {
        readInstanceFile(path);
        // Reached only if the oversized read returned instead of throwing.
        ADD_FAILURE() << "read past the bound";
    } catch (const FilesystemError& e) {
        EXPECT_EQ(e.message, "File larger than 262144 bytes (256 KiB) is refused");
        EXPECT_EQ(e.path, path);
        EXPECT_EQ(e.errorNumber, EFBIG);
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
