// The program run as operators and scripts run it: exit codes, standard
// output byte for byte, and what the commands leave in the repository.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/installation.h"

namespace e2e {
namespace {

// The exact output of a run with no arguments, tabs included; it is compared byte for byte.
const char kUsage[] =
    "Usage: corvent [OPTIONS]...\n"
    "\t--install --source-file='key' [--nobackup] [--cleanup] [--norestart] [--noevent]\n"
    "\t--install-additional --source-file='key' [--cleanup] [--norestart]\n"
    "\t--fetch\n"
    "\t--fetch-file --source-file='kealy'\n"
    "\t--fetch-additional --key-file='key'\n"
    "\t--remove-additional --key-file='key' [--norestart]\n"
    "\t--get-key-number [--key-file=<key file name>]\n";

// It has no trailing newline because messageOf cuts the report right before its first context
// line.
const char kPossibleCommands[] =
    "   --install\n   --install-additional\n   --fetch\n   --fetch-file\n"
    "   --fetch-additional\n   --remove-additional\n   --get-key-number";

// Source line numbers in error reports belong to the build, not the contract.
std::string withoutLineNumbers(const std::string& text) {
    return std::regex_replace(text, std::regex(" line [0-9]+\\)"), " line N)");
}

// The first line of an error report: the message without its context lines.
std::string messageOf(const std::string& report) {
    // Cuts before the first "\n   at "; with none, find returns npos and the whole report is kept.
    return report.substr(0, report.find("\n   at "));
}

class Commands : public ::testing::Test {
  protected:
    std::string source(const std::string& name, const std::string& bytes) {
        // Sources sit under base(); reusing a name overwrites the earlier file.
        std::string path = site.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    // Installs `bytes` as a key file; the command must succeed.
    void install(const std::string& bytes, const std::string& command = "--install") {
        // Success here means exit code 0 and no output at all.
        Outcome outcome = site.run({command, "--source-file=" + source("new.key", bytes)});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.out;
        ASSERT_EQ(outcome.out, "");
    }

    std::vector<std::string> storedKeys() const {
        return listDirectory(site.repository() + "/keys");
    }
    std::string registry() const { return readFile(site.repository() + "/registry.xml"); }
    std::string handlerCalls() const {
        // The handler log exists only once some handler ran, so its absence reads as no calls.
        return exists(site.handlerLog()) ? readFile(site.handlerLog()) : std::string();
    }

    Installation site;
};

TEST_F(Commands, NoArgumentsPrintsUsageOnly) {
    Outcome outcome = site.run({});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, kUsage);
}

TEST_F(Commands, UnsupportedCommandsListThePossibleOnes) {
    // Each is rejected: a different case, the empty string, no leading dashes and a near miss; the
    // message quotes the command as given.
    for (std::string command : {"--INSTALL", "", "install", "--fetchfile"}) {
        Outcome outcome = site.run({command});
        EXPECT_EQ(outcome.exitCode, 1) << command;
        EXPECT_EQ(messageOf(outcome.out),
                  "command " + command + " not supported. Possible commands:\n" + kPossibleCommands)
            << command;
    }
}

TEST_F(Commands, InstallWithoutSourceReportsTheListingWithContext) {
    Outcome outcome = site.run({"--install"});
    EXPECT_EQ(outcome.exitCode, 1);
    // The full output is compared, context lines included; CORVENT_BINARY joins the adjacent
    // literals, so it must itself be a string literal.
    EXPECT_EQ(withoutLineNumbers(outcome.out),
              "Missing required parameter --source-file. Possible parameters:\n"
              "    --source-file\n    [--nobackup]\n    [--cleanup]\n    [--norestart]\n"
              "    [--noevent]\n"
              "   at (Params::check line N)\n"
              "   at Unable to execute console command: '--install'(vconsoleapp::start line N)\n"
              "   at Unable to execute command: '" CORVENT_BINARY
              " --install'(vconsoleapp::run line N)");
}

TEST_F(Commands, ParameterChecksOfEachCommand) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The remove-additional case expects --a to be named although --x comes first, and
    // install-additional expects the same parameter list as --install.
    const std::vector<Case> cases = {
        {{"--fetch-file", "--key-file=x"},
         "Missing required parameter --source-file. Possible parameters:\n    --source-file"},
        {{"--fetch-additional", "--key-file=a", "--source-file=b"},
         "Unexpected parameter --source-file. Possible parameters:\n    --key-file"},
        {{"--remove-additional", "--key-file=a", "--x=1", "--a=2"},
         "Unexpected parameter --a. Possible parameters:\n    --key-file\n    [--norestart]"},
        {{"--get-key-number", "--source-file=a"},
         "Unexpected parameter --source-file. Possible parameters:\n    [--key-file]"},
        {{"--install-additional", "--cleanup"},
         "Missing required parameter --source-file. Possible parameters:\n    --source-file\n"
         "    [--nobackup]\n    [--cleanup]\n    [--norestart]\n    [--noevent]"},
    };
    for (const Case& c : cases) {
        Outcome outcome = site.run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << c.arguments[0];
        EXPECT_EQ(messageOf(outcome.out), c.message) << c.arguments[0];
    }
}

TEST_F(Commands, InstallIntoAnEmptyRepository) {
    std::string key = issuedKey("TRV.00001234.0001", "tarvo-win");
    install(key);

    std::vector<std::string> stored = storedKeys();
    ASSERT_EQ(stored.size(), 1u);
    // A stored key is renamed to "key" plus eight letters or digits, and the registry records both
    // the key number and that file name.
    EXPECT_TRUE(std::regex_match(stored[0], std::regex("key[A-Za-z0-9]{8}")));
    EXPECT_EQ(readFile(site.repository() + "/keys/" + stored[0]), key);
    std::string document = registry();
    EXPECT_NE(document.find("<name>TRV.00001234.0001</name>"), std::string::npos) << document;
    EXPECT_NE(document.find("<string>" + stored[0] + "</string>"), std::string::npos);
    // One handler line per call, fields joined by '|': handler name, repository, action, then the
    // key's id and product.
    EXPECT_EQ(handlerCalls(), "recorder|" + site.repository() +
                                  "|install|--id|TRV.00001234.0001|--product|tarvo-win\n");
}

TEST_F(Commands, InstallReplacesTheKeyOfTheSameProductAndKeepsABackup) {
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    std::string newer = issuedKey("TRV.00000002.0001", "tarvo-win");
    // --install-additional with a main key replaces it: one stored file remains, the old one goes
    // to backup, and the old number survives only in the history.
    install(newer, "--install-additional");

    std::vector<std::string> stored = storedKeys();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(readFile(site.repository() + "/keys/" + stored[0]), newer);
    EXPECT_EQ(listDirectory(site.repository() + "/backup").size(), 1u);
    std::string document = registry();
    EXPECT_EQ(document.find("<name>TRV.00000001.0001</name>"), std::string::npos);
    EXPECT_NE(document.find("<string>TRV.00000001.0001</string>"), std::string::npos)
        << "the history records the replaced key";
    std::string calls = handlerCalls();
    EXPECT_NE(calls.find("|install|--id|TRV.00000002.0001|--product|tarvo-win|--replace|"
                         "TRV.00000001.0001\n"),
              std::string::npos)
        << calls;
}

TEST_F(Commands, AdditionalKeysLiveBesideTheMainKeyAndCanBeRemoved) {
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    install(additionalKey("ADD00007.0003", "tarvo-antivirus"));
    EXPECT_EQ(storedKeys().size(), 2u);

    // --key-file takes a key ID, not a path, so removal by path fails and leaves both keys stored.
    Outcome byPath = site.run({"--remove-additional", "--key-file=" + site.base() + "/new.key"});
    EXPECT_EQ(byPath.exitCode, 1);
    EXPECT_EQ(messageOf(byPath.out), "Cannot find a key with ID \"" + site.base() + "/new.key\"");
    EXPECT_EQ(storedKeys().size(), 2u);

    // The ID is the key number without its dot: ADD00007.0003 becomes ADD000070003.
    Outcome removed = site.run({"--remove-additional", "--key-file=ADD000070003"});
    EXPECT_EQ(removed.exitCode, 0) << removed.out;
    EXPECT_EQ(removed.out, "");
    EXPECT_EQ(storedKeys().size(), 1u);
    EXPECT_NE(handlerCalls().find("|remove|--id|ADD000070003|--product|tarvo-antivirus"),
              std::string::npos)
        << handlerCalls();
}

TEST_F(Commands, CleanupRemovesTheSourceOnlyAfterASuccessfulInstall) {
    std::string good = source("good.key", issuedKey("TRV.00000001.0001", "tarvo-win"));
    // Even "--cleanup=no" removes the source after success, so the option's presence is what
    // counts here.
    Outcome installed = site.run({"--install", "--source-file=" + good, "--cleanup=no"});
    EXPECT_EQ(installed.exitCode, 0) << installed.out;
    EXPECT_FALSE(exists(good));

    std::string bad = source("bad.key", "not a key at all");
    // A source that fails to install stays in place despite --cleanup.
    Outcome failed = site.run({"--install", "--source-file=" + bad, "--cleanup"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(messageOf(failed.out), "Unknown key format");
    EXPECT_TRUE(exists(bad));
}

TEST_F(Commands, FetchPrintsTheStoredMainKeyExactly) {
    std::string key = issuedKey("TRV.00000001.0001", "tarvo-win");
    // Installed from an armoured mail, the key is stored unwrapped, so --fetch prints the bare
    // key; the extra arguments are ignored.
    install(armouredMail(key));
    Outcome outcome = site.run({"--fetch", "--anything=goes", "whatever"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, key);
}

TEST_F(Commands, FetchWithoutAMainKeyNamesTheProduct) {
    install(additionalKey("ADD00007.0003", "tarvo-antivirus"));
    Outcome outcome = site.run({"--fetch"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(messageOf(outcome.out), "Cannot find a key for product \"tarvo-win\"");
}

TEST_F(Commands, FetchFileUnwrapsEveryContainer) {
    std::string key = issuedKey("TRV.00000001.0001", "tarvo-win");
    // Four containers: the plain key, armoured mail, an ELF image with the key appended, and an
    // ELF image with the mail appended; both file commands must yield the bare key.
    for (const std::string& container : {key, armouredMail(key), withAppendedKey(elfImage(), key),
                                         withAppendedKey(elfImage(), armouredMail(key))}) {
        Outcome outcome = site.run({"--fetch-file", "--source-file=" + source("k", container)});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
        EXPECT_EQ(outcome.out, key);
        Outcome additional = site.run({"--fetch-additional", "--key-file=" + site.base() + "/k"});
        EXPECT_EQ(additional.out, key);
    }
}

TEST_F(Commands, FetchFileOfAMissingFileIsASystemError) {
    Outcome outcome = site.run({"--fetch-file", "--source-file=" + site.base() + "/absent"});
    EXPECT_EQ(outcome.exitCode, 1);
    // A missing file surfaces as the system error text with errno 2 and the path being opened.
    EXPECT_EQ(messageOf(outcome.out),
              "No such file or directory (Error code 2) at Open file '" + site.base() + "/absent'");
}

TEST_F(Commands, GetKeyNumber) {
    install(issuedKey("TRV.00001234.0001", "tarvo-win"));
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--get-key-number"}, "TRV.00001234.0001"},
        {{"--get-key-number", "--key-file="}, "TRV.00001234.0001"},
        {{"--get-key-number", "--key-file=" + source("plain", issuedKey("ABCD12345678", "x"))},
         "ABCD12345678"},
        {{"--get-key-number", "--key-file=" + source("add", additionalKey("ADD1.0002", "y"))},
         "ADD1.0002"},
    };
    for (const Case& c : cases) {
        Outcome outcome = site.run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
        EXPECT_EQ(outcome.out, c.out);
    }
}

TEST_F(Commands, GetKeyNumberAppliesNoContainerUnwrapping) {
    std::string armouredFile = source("armoured", armouredMail(issuedKey("TRV.1.0001", "x")));
    // Unlike --fetch-file, --get-key-number reads the file as a bare key, so armoured mail is an
    // unknown format.
    Outcome outcome = site.run({"--get-key-number", "--key-file=" + armouredFile});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(messageOf(outcome.out), "Unknown key format");
}

TEST_F(Commands, WithoutConfigurationOnlyTheFileCommandsWork) {
    // A store with only its header line has no PRODUCT_ROOT_D, so every command that needs the
    // repository fails naming that lookup, while the two file commands still print the key.
    site.writeStore("Windows Registry Editor Version 5.00\n");
    std::string key = issuedKey("TRV.00000001.0001", "tarvo-win");
    std::string file = source("k", key);
    EXPECT_EQ(site.run({"--fetch-file", "--source-file=" + file}).out, key);
    EXPECT_EQ(site.run({"--fetch-additional", "--key-file=" + file}).out, key);
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--install", "--source-file=" + file},
                                               {"--fetch"},
                                               {"--remove-additional", "--key-file=X"},
                                               {"--get-key-number"}}) {
        Outcome outcome = site.run(arguments);
        EXPECT_EQ(outcome.exitCode, 1) << arguments[0];
        EXPECT_NE(outcome.out.find("lookup subKey=SOFTWARE\\Tarvo\\ZRA Config\\Config "
                                   "value=PRODUCT_ROOT_D"),
                  std::string::npos)
            << outcome.out;
    }
}

}  // namespace
}  // namespace e2e
