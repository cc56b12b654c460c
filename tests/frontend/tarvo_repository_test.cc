/*
 * Checks RunTime::TarvoRepository against a scratch product root. The fixture lays out a
 * repository, then writes a configuration whose PRODUCT_ROOT_D points at the root with a trailing
 * slash and CRLF line ends. The constructor's flag decides whether a missing info file is an
 * error.
 */
#include "frontend/tarvo_repository.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "key/filesystem_error.h"
#include "support/config_store.h"
#include "support/files.h"
#include "support/key_documents.h"
#include "support/repository_layout.h"
#include "support/scratch_directory.h"

namespace {

using kelmar::key::FilesystemError;

// A product root whose repository is set up as an installer leaves it.
class TarvoRepositoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::makeRepositoryLayout(repository());
        // The layout is created before the configuration that names its root.
        store_.writeConfig({test_support::textValue("PRODUCT_ROOT_D", root_.path() + "/")},
                           test_support::kCrLf);
    }
    std::string repository() const { return root_ / "admin/repository"; }

    test_support::ConfigStore store_;
    test_support::ScratchDirectory root_;
};

TEST_F(TarvoRepositoryTest, OpensTheConfiguredRepository) {
    RunTime::TarvoRepository opened(true);
    EXPECT_EQ(opened.directory(), repository());
    EXPECT_TRUE(test_support::exists(repository() + "/registry.xml"));
    // A fresh repository object then finds the key by product, which shows that install wrote it
    // where a later open reads it.
    opened.install(test_support::propertyKey("TRV.00000001.0001", "tarvo-win"), true, "");
    EXPECT_EQ(RunTime::TarvoRepository(true).findByProduct("tarvo-win")->keyId(),
              "TRV.00000001.0001");
}

TEST_F(TarvoRepositoryTest, ValidateChecksTheInfoFile) {
    // With info removed, only a validating open fails.
    ASSERT_EQ(::unlink((repository() + "/info").c_str()), 0);
    EXPECT_THROW(RunTime::TarvoRepository(true), FilesystemError);
    EXPECT_NO_THROW(RunTime::TarvoRepository(false));
}

}  // namespace
