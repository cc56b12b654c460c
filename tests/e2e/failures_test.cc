// How the program behaves when its surroundings misbehave: failing product
// handlers, a repository without its handler directory, a reader that goes
// away, hostile names inside the repository's own files, keys read from the
// configuration store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/installation.h"

namespace e2e {
namespace {

// Keeps the report up to its first "\n   at " line, so "Invalid repository: improper info\n   at
// x" gives "Invalid repository: improper info"; a report without such a line comes back whole,
// since find returns npos and substr then takes all of it.
std::string messageOf(const std::string& report) {
    return report.substr(0, report.find("\n   at "));
}

// Each test gets its own Installation, so handlers, keys and registry edits made by one test never
// reach another.
class Failures : public ::testing::Test {
  protected:
    // Writes the bytes into the site's base folder, outside the repository, and returns the path
    // to pass as --source-file.
    std::string source(const std::string& name, const std::string& bytes) {
        std::string path = site.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    // The number of files in the repository's keys folder is how the tests tell whether a command
    // got as far as storing a key.
    std::vector<std::string> storedKeys() const {
        return listDirectory(site.repository() + "/keys");
    }
    // The mode is set after writing so that the program can run the script as a product handler.
    void addHandler(const std::string& name, const std::string& script) {
        std::string path = site.repository() + "/restart/" + name;
        writeFile(path, script);
        ::chmod(path.c_str(), 0755);
    }

    Installation site;
};

// The four entries cover a non-zero exit, a death by signal, a file without execute permission and
// a directory; the install must still exit 0, store the key and leave its line in the handler log.
TEST_F(Failures, FailingHandlersDoNotFailTheCommandAndTheOthersStillRun) {
    addHandler("broken", "#!/bin/sh\nexit 3\n");
    addHandler("killed", "#!/bin/sh\nkill -9 $$\n");
    addHandler("not-executable", "");
    ::chmod((site.repository() + "/restart/not-executable").c_str(), 0644);
    test_support::makeDirectories(site.repository() + "/restart/a-directory");

    Outcome outcome = site.run(
        {"--install", "--source-file=" + source("k", issuedKey("TRV.1.0001", "tarvo-win"))});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    EXPECT_EQ(storedKeys().size(), 1u);
    EXPECT_NE(readFile(site.handlerLog()).find("|install|--id|TRV.1.0001|"), std::string::npos);
}

// Without the restart folder the command reports it and exits 1, yet the key stored before the
// handlers were looked for stays readable.
TEST_F(Failures, MissingHandlerDirectoryFailsAfterTheKeyIsInstalled) {
    test_support::removeTree(site.repository() + "/restart");
    Outcome outcome = site.run(
        {"--install", "--source-file=" + source("k", issuedKey("TRV.1.0001", "tarvo-win"))});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.out.find("restart"), std::string::npos) << outcome.out;
    EXPECT_EQ(storedKeys().size(), 1u) << "the key stays installed";
    EXPECT_EQ(site.run({"--get-key-number"}).out, "TRV.1.0001");
}

TEST_F(Failures, AReaderThatGoesAwayIsNotAnError) {
    // Far more than a pipe holds, so the program meets the closed pipe, and
    // still within the bound of a key document.
    std::string padding;
    // Each line is about 95 bytes, so 2000 of them add roughly 190 KB, which the assertion below
    // checks against 150000.
    for (int i = 0; i < 2000; ++i) {
        padding += "<property><name>pad" + std::to_string(i) + "</name><value>" +
                   std::string(40, 'x') + "</value></property>\n";
    }
    std::string key = issuedKey("TRV.1.0001", "tarvo-win", padding);
    ASSERT_GT(key.size(), 150000u);
    std::string file = source("big", key);
    // The same document is written twice to a closed output: once read from the source file, once
    // from the repository after the install.
    EXPECT_EQ(site.runWithClosedOutput({"--fetch-file", "--source-file=" + file}), 0);
    ASSERT_EQ(site.run({"--install", "--source-file=" + file}).exitCode, 0);
    EXPECT_EQ(site.runWithClosedOutput({"--fetch"}), 0);
}

TEST_F(Failures, KeysFromTheConfigurationStoreAreTakenAsTheyAre) {
    std::string key = additionalKey("ADD00007.0003", "tarvo-antivirus");
    std::string hex;
    char pair[4];
    // Each byte becomes two hex digits and a comma, so "<?" gives "3c,3f,"; the buffer of 4 holds
    // "xx," and its terminator, and pop_back then drops the last comma.
    for (unsigned char byte : key) {
        std::snprintf(pair, sizeof pair, "%02x,", byte);
        hex += pair;
    }
    hex.pop_back();
    // A string value named "Text" sits beside the binary "Key" value; the fetch and the install
    // below use "reg:" and "REG:" and both must succeed.
    site.writeStore(site.defaultStore() +
                    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\Antivirus]\n\"Key\"=hex:" + hex +
                    "\n\"Text\"=\"not binary\"\n");

    Outcome fetched =
        site.run({"--fetch-file", "--source-file=reg:SOFTWARE\\Tarvo\\Keys\\Antivirus"});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.out;
    EXPECT_EQ(fetched.out, key);
    Outcome installed =
        site.run({"--install", "--source-file=REG:SOFTWARE\\Tarvo\\Keys\\Antivirus"});
    EXPECT_EQ(installed.exitCode, 0) << installed.out;
    EXPECT_EQ(storedKeys().size(), 1u);

    // For a missing subkey the report names the subkey and the value "Key" it tried to read.
    Outcome missing = site.run({"--fetch-file", "--source-file=REG:SOFTWARE\\Tarvo\\Keys\\None"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("getBlob subKey=SOFTWARE\\Tarvo\\Keys\\None value=Key"),
              std::string::npos)
        << missing.out;
}

// The "/" and ".." in the ID are refused with exit 1: no key is stored and no file is made above
// the repository.
TEST_F(Failures, AKeyIdThatIsNoFileNameIsRefusedBeforeAnythingChanges) {
    Outcome outcome =
        site.run({"--install",
                  "--source-file=" + source("k", issuedKey("TRV/../../escape.0001", "tarvo-win"))});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(messageOf(outcome.out), "Invalid key ID \"TRV/../../escape.0001\"");
    EXPECT_TRUE(storedKeys().empty());
    EXPECT_FALSE(exists(site.repository() + "/../../escape.0001"));
}

// The hand-written registry gives the active key the filename "../info", the repository's own info
// file: fetch fails without printing its text, and remove succeeds yet leaves info unchanged and
// makes no backup.
TEST_F(Failures, AHostileFileNameInTheRegistryIsNeverFollowed) {
    writeFile(site.repository() + "/registry.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<value><struct>\r\n"
              "<member><name>history</name><value><array><data>\r\n</data></array></value>"
              "</member>\r\n"
              "<member><name>active</name><value><struct>\r\n"
              "<member><name>TRV.1.0001</name><value><struct>\r\n"
              "<member><name>update_time</name><value><string>never</string></value></member>\r\n"
              "<member><name>filename</name><value><string>../info</string></value></member>\r\n"
              "<member><name>key_product_name</name><value><string>tarvo-win</string></value>"
              "</member>\r\n"
              "</struct></value></member>\r\n"
              "</struct></value></member>\r\n"
              "</struct></value>\r\n");
    Outcome fetched = site.run({"--fetch"});
    EXPECT_EQ(fetched.exitCode, 1);
    EXPECT_EQ(fetched.out.find("qv-key-repository"), std::string::npos) << fetched.out;

    Outcome removed = site.run({"--remove-additional", "--key-file=TRV.1.0001"});
    EXPECT_EQ(removed.exitCode, 0) << removed.out;
    EXPECT_EQ(readFile(site.repository() + "/info"), "qv-key-repository-1.0\n");
    EXPECT_TRUE(listDirectory(site.repository() + "/backup").empty());
}

// Info text that doesn't match fails the install before any key or registry.xml is written.
TEST_F(Failures, ABrokenRepositoryIsReportedAndLeftAlone) {
    writeFile(site.repository() + "/info", "something else entirely\n");
    Outcome outcome = site.run(
        {"--install", "--source-file=" + source("k", issuedKey("TRV.1.0001", "tarvo-win"))});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(messageOf(outcome.out), "Invalid repository: improper info");
    EXPECT_TRUE(storedKeys().empty());
    EXPECT_FALSE(exists(site.repository() + "/registry.xml"));
}

}  // namespace
}  // namespace e2e
