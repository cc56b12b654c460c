#include "frontend/tarvo_repository.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "key/filesystem_error.h"
#include "repository/repository_fixture.h"
#include "runtime/temp_store.h"

namespace {

using kelmar::key::FilesystemError;
using kelmar::key::testing::ScratchDirectory;
using kelmar::key::testing::writeFile;

// A product root whose repository is set up as an installer leaves it.
class TarvoRepositoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"keys", "backup", "lock", "restart"}) {
            root_.makeDirectory("admin/repository/" + std::string(name));
        }
        writeFile(repository() + "/info", "qv-key-repository-1.0\n");
        store_.writeConfig("\"PRODUCT_ROOT_D\"=\"" + root_.path() + "/\"\r\n");
    }
    std::string repository() const { return root_ / "admin/repository"; }

    TempStore store_;
    ScratchDirectory root_;
};

TEST_F(TarvoRepositoryTest, OpensTheConfiguredRepository) {
    RunTime::TarvoRepository opened(true);
    EXPECT_EQ(opened.directory(), repository());
    EXPECT_TRUE(boost::filesystem::is_regular_file(repository() + "/registry.xml"));
    opened.install(kelmar::key::testing::propertyKey("TRV.00000001.0001", "tarvo-win"), true, "");
    EXPECT_EQ(RunTime::TarvoRepository(true).findByProduct("tarvo-win")->keyId(),
              "TRV.00000001.0001");
}

TEST_F(TarvoRepositoryTest, ValidateChecksTheInfoFile) {
    boost::filesystem::remove(repository() + "/info");
    EXPECT_THROW(RunTime::TarvoRepository(true), FilesystemError);
    EXPECT_NO_THROW(RunTime::TarvoRepository(false));
}

}  // namespace
