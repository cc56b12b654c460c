/*
 * Tests ParsedKeys, which reads a key file through KeyReaders and reuses the parsed Key while the
 * file's bytes are unchanged. Unchanged bytes return the same shared Key with its instanceId
 * reset. Changed bytes give a new Key, and reader failures pass straight through. The
 * RepositoryReload tests check that an install works from documents and a registry changed by
 * another writer since the Repository was opened, not from what was read at the open.
 */
#include "repository/parsed_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "key/exceptions.h"
#include "key/filesystem_error.h"
#include "repository/repository.h"
#include "repository/repository_fixture.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace {

using test_support::propertyKey;
using test_support::ScratchDirectory;
using test_support::writeFile;
using testing::RepositoryDirectory;

// Each test gets its own cache and readers, so no parsed key carries over between tests.
class ParsedKeysTest : public ::testing::Test {
  protected:
    ScratchDirectory dir_;
    KeyReaders readers_;
    ParsedKeys parsed_;
};

TEST_F(ParsedKeysTest, SameBytesGiveTheSameKeyWithItsOwnInstance) {
    const std::string path = dir_ / "keyAAAAAAAA";
    writeFile(path, propertyKey("TRV.00000001.0001", "tarvo-win"));
    const std::shared_ptr<Key> first = parsed_.read(readers_, path);
    // origin is the file name without its directory.
    EXPECT_EQ(first->origin, "keyAAAAAAAA");
    first->instanceId = "set by a load";

    const std::shared_ptr<Key> again = parsed_.read(readers_, path);
    EXPECT_EQ(again, first);
    // It is the same pointer, yet the field set after the first read is empty again: each read
    // resets it on the cached Key.
    EXPECT_EQ(again->instanceId, "");
}

// Another process may have replaced the file between two loads.
TEST_F(ParsedKeysTest, ChangedBytesAreReadAgain) {
    const std::string path = dir_ / "keyAAAAAAAA";
    writeFile(path, propertyKey("TRV.00000001.0001", "tarvo-win"));
    const std::shared_ptr<Key> first = parsed_.read(readers_, path);
    writeFile(path, propertyKey("TRV.00000002.0001", "tarvo-win"));

    const std::shared_ptr<Key> second = parsed_.read(readers_, path);
    // Keys handed out earlier stay as they were; the changed file yields a new object.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->keyId(), "TRV.00000002.0001");
    EXPECT_EQ(first->keyId(), "TRV.00000001.0001");
}

TEST_F(ParsedKeysTest, FailuresAreTheReadersOwn) {
    const std::string path = dir_ / "keyAAAAAAAA";
    // Neither a missing file, nor invalid text after a cached success, nor a file removed after
    // that is answered from the cache: each throws the reader's own exception.
    EXPECT_THROW(parsed_.read(readers_, path), FilesystemError);
    writeFile(path, propertyKey("TRV.00000001.0001", "tarvo-win"));
    parsed_.read(readers_, path);
    writeFile(path, "not a key");
    EXPECT_THROW(parsed_.read(readers_, path), ExKeyNotValid);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_THROW(parsed_.read(readers_, path), FilesystemError);
}

// The install's load sees a document changed after the repository was
// opened, not the copy parsed when it was.
TEST(RepositoryReload, InstallSeesADocumentChangedSinceTheOpen) {
    RepositoryDirectory dir;
    {
        Repository created(dir.path(), true);
        created.install(propertyKey("TRV.00000001.0001", "addon-a"), true, "");
    }
    Repository repository(dir.path(), true);
    const std::string stored = dir.storedKeys().at(0);
    // The stored document is rewritten behind the open repository, with a new key id for the same
    // product.
    writeFile(dir / ("keys/" + stored), propertyKey("TRV.00000009.0001", "addon-a"));

    repository.install(propertyKey("TRV.00000002.0001", "addon-b"), true, "");
    Repository reopened(dir.path(), true);
    EXPECT_EQ(reopened.findByProduct("addon-a")->keyId(), "TRV.00000009.0001");
    EXPECT_EQ(reopened.findByProduct("addon-b")->keyId(), "TRV.00000002.0001");
    // The active set carries the key id from the rewritten document.
    EXPECT_TRUE(dir.active().hasMember("TRV.00000009.0001"));
}

// A removal by another process between the open and the install is not
// undone by the install: the registry read at the open is not reused once
// its text has changed.
TEST(RepositoryReload, InstallSeesARemovalSinceTheOpen) {
    RepositoryDirectory dir;
    {
        Repository created(dir.path(), true);
        created.install(propertyKey("TRV.00000001.0001", "addon-a"), true, "");
        created.install(propertyKey("TRV.00000002.0001", "addon-b"), true, "");
    }
    Repository repository(dir.path(), true);
    {
        Repository other(dir.path(), true);
        // A second Repository removes a key after the first was opened and before it installs.
        other.remove("TRV.00000002.0001", true);
    }

    repository.install(propertyKey("TRV.00000003.0001", "addon-c"), true, "");
    EXPECT_FALSE(dir.active().hasMember("TRV.00000002.0001"));
    EXPECT_TRUE(dir.active().hasMember("TRV.00000001.0001"));
    EXPECT_TRUE(dir.active().hasMember("TRV.00000003.0001"));
    EXPECT_EQ(dir.history().itemCount(), 1u);
}

}  // namespace
}  // namespace key
}  // namespace kelmar
