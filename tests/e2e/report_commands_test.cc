// The report commands run as operators and scripts run them: --list,
// --inspect, --help and --version, their exit codes, their text and JSON
// forms (parsed here field by field), and that reading changes nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "e2e/zip_archive.h"
#include "support/config_store.h"
#include "support/files.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using test_support::isDirectory;
using test_support::lines;
using test_support::peImage;
using test_support::property;

// The exact list a misspelt command gets back, compared after messageOf has cut the context lines.
// It names only seven commands, so --list, --inspect, --help, --version and --check, though
// present in --help, must stay out of it.
const char kPossibleCommands[] =
    "   --install\n   --install-additional\n   --fetch\n   --fetch-file\n"
    "   --fetch-additional\n   --remove-additional\n   --get-key-number";

// Header of a non-empty --list table. Only its whitespace-separated fields are compared, through
// fieldsOf, so column widths can change without breaking the test. An empty repository prints a
// narrower header, which ListOfAnEmptyRepository checks character for character.
const char kListHeader[] =
    "ID                 PRODUCT          FORMAT          FILE         INSTANCE  UPDATE TIME  "
    "EXPIRES     UPDATE DATE";

// The first line of an error report: the message without its context lines.
std::string messageOf(const std::string& report) {
    // When the report has no "\n   at " line, find returns npos and substr keeps the whole string,
    // so a one-line message comes back unchanged.
    return report.substr(0, report.find("\n   at "));
}

// Every file and folder below `root`, with the files' bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
    // Keys are paths relative to root. Folders end in "/" and map to an empty value, so a folder
    // that appears or vanishes changes the map even when it is empty. File modes are not recorded,
    // so a change of permissions alone goes unseen.
    std::map<std::string, std::string> tree;
    // Depth-first walk with an explicit stack. The first entry stands for root itself, and every
    // pushed entry ends in "/", so relative + name is the next path directly.
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string relative = pending.back();
        pending.pop_back();
        for (const std::string& name : listDirectory(root + "/" + relative)) {
            const std::string path = relative + name;
            // The order of listDirectory does not matter, because std::map sorts the keys. Two
            // snapshots compare equal exactly when the same paths exist and the files hold the
            // same bytes.
            if (isDirectory(root + "/" + path)) {
                tree[path + "/"] = "";
                pending.push_back(path + "/");
            } else {
                tree[path] = readFile(root + "/" + path);
            }
        }
    }
    return tree;
}

// A store value line holding `bytes` as raw bytes.
std::string hexValue(const std::string& name, const std::string& bytes) {
    std::string hex;
    char pair[4];
    for (unsigned char byte : bytes) {
        // Each byte becomes two lower-case hex digits and a comma; pair holds those three
        // characters and the terminator. For the bytes "AB" the loop builds "41,42," and the
        // function returns "Key"=hex:41,42 with Key quoted.
        std::snprintf(pair, sizeof pair, "%02x,", byte);
        hex += pair;
    }
    // Drops the trailing comma. bytes must not be empty, since pop_back on an empty string is
    // undefined.
    hex.pop_back();
    return "\"" + name + "\"=hex:" + hex;
}

// The whitespace-separated fields of a table line.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    // Extraction splits on any run of whitespace, so columns padded to different widths give the
    // same list, and a blank line gives no fields.
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

class ReportCommands : public ::testing::Test {
  protected:
    // Writes the bytes into the installation's base folder, outside the repository, so snapshots
    // of the repository never see the source files. A second call with the same name overwrites
    // the file.
    std::string source(const std::string& name, const std::string& bytes) {
        const std::string path = site.base() + "/" + name;
        writeFile(path, bytes);
        return path;
    }

    // Every call rewrites the same "new.key" source. An ASSERT in a void helper only returns from
    // the helper, so the calling test records the failure and goes on.
    void install(const std::string& bytes) {
        const Outcome outcome =
            site.run({"--install", "--source-file=" + source("new.key", bytes)});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.out;
    }

    // Runs a report command, which must succeed and print JSON only.
    Json runJson(std::vector<std::string> arguments) {
        // The arguments are taken by value, so the flag can be appended without touching the
        // caller's vector. Standard error is captured apart, so a warning cannot spoil the JSON on
        // standard output.
        arguments.push_back("--format=json");
        const Outcome outcome = site.runCapturingErrors(arguments);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
        try {
            // A parse failure is recorded with the raw output and a null Json is returned. The
            // caller's next .at() then throws, which gtest reports as a failure of that test.
            return Json::parse(outcome.out);
        } catch (const Json::exception& error) {
            ADD_FAILURE() << error.what() << "\n" << outcome.out;
            return Json();
        }
    }

    // The entry of `id` in the "keys" array of a listing.
    static Json keyOf(const Json& listing, const std::string& id) {
        // Returns the first entry with a matching ID. On a miss the failure is recorded and an
        // empty object is returned in its place.
        for (const Json& key : listing.at("keys")) {
            if (key.at("id") == id) {
                return key;
            }
        }
        ADD_FAILURE() << "no key " << id << " in " << listing.dump(2);
        return Json::object();
    }

    // The stored file of the only key installed since `before`.
    std::string storedSince(const std::vector<std::string>& before) const {
        // Compares the current "keys" folder with the names seen before one install and takes the
        // first name that was not there. An install that adds no file is reported as "no new key
        // file".
        for (const std::string& name : listDirectory(site.repository() + "/keys")) {
            if (std::find(before.begin(), before.end(), name) == before.end()) {
                return name;
            }
        }
        ADD_FAILURE() << "no new key file";
        return "";
    }
    std::vector<std::string> storedKeys() const {
        return listDirectory(site.repository() + "/keys");
    }

    // One key of every format, one of them issued for several instances
    // with an instance ID, and one whose document is gone. Returns the
    // file names, by key ID.
    std::map<std::string, std::string> installKeysOfEveryFormat() {
        std::map<std::string, std::string> files;
        const std::vector<std::pair<std::string, std::string>> keys = {
            {"TRV.00000001.0001",
             issuedKey("TRV.00000001.0001", "tarvo-win", property("lim_date", "20271231"))},
            {"SITE0001.0002", test_support::multipleKey("SITE0001", "0002", "tarvo-site")},
            {"ADD00007.0003", additionalKey("ADD00007.0003", "tarvo-antivirus")},
            {"GONE0001.0001", additionalKey("GONE0001.0001", "tarvo-backup")},
        };
        for (const auto& key : keys) {
            // The listing is taken right before each install, so storedSince finds the single file
            // that install added and files maps each key ID to its stored name.
            const std::vector<std::string> before = storedKeys();
            install(key.second);
            files[key.first] = storedSince(before);
        }
        // Written after all installs and named by the multiple key's ID. It gives that key the
        // instance ID "site-7" in both the JSON and the text listing.
        writeFile(site.repository() + "/instances/SITE0001.0002", "site-7");
        // Deleting the stored document after its install leaves only the registry entry. The
        // listing then reports this key as format "unknown", with no update date and no expiry.
        EXPECT_EQ(::unlink((site.repository() + "/keys/" + files["GONE0001.0001"]).c_str()), 0);
        return files;
    }

    Installation site;
};

TEST_F(ReportCommands, ListOfAnEmptyRepository) {
    const Outcome text = site.run({"--list"});
    EXPECT_EQ(text.exitCode, 0) << text.out;
    // The empty table's titles are two spaces apart, unlike the padded kListHeader.
    EXPECT_EQ(text.out, "ID  PRODUCT  FORMAT  FILE  INSTANCE  UPDATE TIME  EXPIRES  UPDATE DATE\n");

    // --history adds a "history" array, empty here. Without the flag the key is absent altogether,
    // as ListOfKeysOfEveryFormat checks.
    const Json json = runJson({"--list", "--history"});
    EXPECT_EQ(json.at("repository"), site.repository());
    EXPECT_EQ(json.at("keys"), Json::array());
    EXPECT_EQ(json.at("history"), Json::array());
    EXPECT_EQ(json.at("warnings"), Json::array());
}

// A repository no install has touched yet has no "registry.xml", no
// "instances" and no lock file; reading it must not make them.
TEST_F(ReportCommands, ReadingAnUntouchedRepositoryChangesNothing) {
    // The source file is written before the snapshot but lies outside the repository, so it does
    // not take part in the comparison.
    const std::string key = source("next.key", issuedKey("TRV.00000002.0001", "tarvo-win"));
    const auto before = snapshot(site.repository());
    // Each command must leave every repository file byte for byte as it was, --inspect included
    // even though it compares the key with the installed ones. command[0] names the command that
    // changed something.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"--list"},
                                               {"--list", "--history", "--format=json"},
                                               {"--inspect", "--source-file=" + key}}) {
        const Outcome outcome = site.run(command);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
        EXPECT_EQ(snapshot(site.repository()), before) << command[0];
    }
}

TEST_F(ReportCommands, ListOfKeysOfEveryFormat) {
    std::map<std::string, std::string> files = installKeysOfEveryFormat();
    // Taken after all setup writes, so the three listings below must leave the registry, the keys
    // and the instance file as they are.
    const auto before = snapshot(site.repository());

    const Json listing = runJson({"--list"});
    ASSERT_EQ(listing.at("keys").size(), 4u) << listing.dump(2);
    EXPECT_FALSE(listing.contains("history"));

    // Only the date is pinned; the time of day varies from run to run, so it is matched by
    // pattern.
    const std::regex drawnTime("2027-01-15T[0-9]{2}:[0-9]{2}:[0-9]{2}");
    const Json main = keyOf(listing, "TRV.00000001.0001");
    EXPECT_EQ(main.at("number"), "TRV.00000001");
    EXPECT_EQ(main.at("version"), "0001");
    EXPECT_EQ(main.at("product"), "tarvo-win");
    EXPECT_EQ(main.at("file"), files["TRV.00000001.0001"]);
    EXPECT_EQ(main.at("format"), "property");
    EXPECT_EQ(main.at("multiple"), false);
    // A key that is not multiple has no instance ID: null in JSON and "-" in the text table.
    EXPECT_TRUE(main.at("instance_id").is_null());
    EXPECT_TRUE(std::regex_match(main.at("update_time").get<std::string>(), drawnTime))
        << main.dump();
    EXPECT_EQ(main.at("expires"), "2027-12-31");
    EXPECT_EQ(main.at("update_date"), "2027-01-15");

    const Json site7 = keyOf(listing, "SITE0001.0002");
    EXPECT_EQ(site7.at("product"), "tarvo-site");
    EXPECT_EQ(site7.at("file"), files["SITE0001.0002"]);
    EXPECT_EQ(site7.at("format"), "typed-property");
    EXPECT_EQ(site7.at("multiple"), true);
    EXPECT_EQ(site7.at("instance_id"), "site-7");
    // The multiple key shows "never" for both update time and update date, and it has no expiry,
    // printed as "-" in the text form.
    EXPECT_EQ(site7.at("update_time"), "never");
    EXPECT_TRUE(site7.at("expires").is_null());
    EXPECT_EQ(site7.at("update_date"), "never");

    const Json addOn = keyOf(listing, "ADD00007.0003");
    EXPECT_EQ(addOn.at("product"), "tarvo-antivirus");
    EXPECT_EQ(addOn.at("format"), "additional");
    EXPECT_EQ(addOn.at("file"), files["ADD00007.0003"]);
    EXPECT_EQ(addOn.at("update_date"), "2027-02-01");
    EXPECT_TRUE(std::regex_match(addOn.at("update_time").get<std::string>(),
                                 std::regex("2027-02-01T[0-9:]{8}")))
        << addOn.dump();

    // Its document is gone: the registry entry is all there is.
    const Json gone = keyOf(listing, "GONE0001.0001");
    EXPECT_EQ(gone.at("product"), "tarvo-backup");
    EXPECT_EQ(gone.at("format"), "unknown");
    EXPECT_EQ(gone.at("file"), files["GONE0001.0001"]);
    EXPECT_TRUE(gone.at("update_date").is_null());
    EXPECT_TRUE(gone.at("expires").is_null());

    // The text form: the header and one line of eight fields per key.
    const Outcome text = site.run({"--list", "--format=text"});
    EXPECT_EQ(text.exitCode, 0) << text.out;
    const std::vector<std::string> table = lines(text.out);
    ASSERT_EQ(table.size(), 5u) << text.out;
    // Compared field by field, so the spacing of the titles is free.
    EXPECT_EQ(fieldsOf(table[0]), fieldsOf(kListHeader));
    std::map<std::string, std::vector<std::string>> rows;
    for (std::size_t i = 1; i < table.size(); ++i) {
        const std::vector<std::string> fields = fieldsOf(table[i]);
        ASSERT_EQ(fields.size(), 8u) << table[i];
        // Aligned: every field starts where its header does.
        EXPECT_EQ(table[i].find(fields[2]), table[0].find("FORMAT")) << table[i];
        // Rows are keyed by ID because the order of the table is not checked.
        rows[fields[0]] = fields;
    }
    EXPECT_EQ(rows["TRV.00000001.0001"],
              (std::vector<std::string>{"TRV.00000001.0001", "tarvo-win", "property",
                                        files["TRV.00000001.0001"], "-", main.at("update_time"),
                                        "2027-12-31", "2027-01-15"}));
    EXPECT_EQ(rows["SITE0001.0002"],
              (std::vector<std::string>{"SITE0001.0002", "tarvo-site", "typed-property",
                                        files["SITE0001.0002"], "site-7", "never", "-", "never"}));
    // For these two keys only the format column is checked.
    EXPECT_EQ(rows["GONE0001.0001"][2], "unknown");
    EXPECT_EQ(rows["ADD00007.0003"][2], "additional");

    EXPECT_EQ(snapshot(site.repository()), before);
}

// A file in "keys" that holds no key is skipped by every load; the listing
// says so, on standard error in the text form so the table stays a table.
TEST_F(ReportCommands, ListNamesTheFilesTheRepositorySkips) {
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    // Written straight into "keys" rather than installed, so it is a file that holds no key.
    writeFile(site.repository() + "/keys/notes.txt", "not a key");
    const std::string warning =
        "On file:" + site.repository() + "/keys/notes.txt: Unknown key format";

    const Json listing = runJson({"--list"});
    EXPECT_EQ(listing.at("keys").size(), 1u);
    EXPECT_EQ(listing.at("warnings"), Json::array({warning}));

    // The text form must keep the table on standard output and put the warning, with its "corvent:
    // warning: " prefix, on standard error. Exit code 0 shows that a skipped file is not an error.
    const Outcome text = site.runCapturingErrors({"--list"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(lines(text.out).size(), 2u) << text.out;
    EXPECT_EQ(text.err, "corvent: warning: " + warning + "\n");
}

TEST_F(ReportCommands, ListWithHistory) {
    // The second issued key replaces the first, and the removal then takes out the additional key.
    // That leaves one key and two history records.
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    install(additionalKey("ADD00007.0003", "tarvo-antivirus"));
    install(issuedKey("TRV.00000002.0001", "tarvo-win"));
    const Outcome removed = site.run({"--remove-additional", "--key-file=ADD00007.0003"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out;

    const Json listing = runJson({"--list", "--history"});
    ASSERT_EQ(listing.at("keys").size(), 1u);
    EXPECT_EQ(listing.at("keys")[0].at("id"), "TRV.00000002.0001");
    const Json& history = listing.at("history");
    ASSERT_EQ(history.size(), 2u) << history.dump(2);
    // Newest first.
    EXPECT_EQ(history[0].at("id"), "ADD00007.0003");
    EXPECT_EQ(history[0].at("product"), "tarvo-antivirus");
    EXPECT_EQ(history[1].at("id"), "TRV.00000001.0001");
    EXPECT_EQ(history[1].at("product"), "tarvo-win");
    for (const Json& record : history) {
        // Removal times are UTC with a trailing Z, unlike the update times in the key listing.
        EXPECT_TRUE(std::regex_match(record.at("removed").get<std::string>(),
                                     std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z")))
            << record.dump();
        // Each record names a backup file that must exist under "backup".
        EXPECT_TRUE(exists(site.repository() + "/backup/" + record.at("backup").get<std::string>()))
            << record.dump();
        EXPECT_TRUE(record.at("instance_id").is_null());
        // The JSON form of a history record must not carry a key_update_cookie field.
        EXPECT_FALSE(record.contains("key_update_cookie"));
    }

    const Outcome text = site.run({"--list", "--history"});
    EXPECT_EQ(text.exitCode, 0) << text.out;
    const std::vector<std::string> table = lines(text.out);
    // The six lines are the key header, one key row, a blank separator, the history header and two
    // history rows, newest first.
    ASSERT_EQ(table.size(), 6u) << text.out;
    EXPECT_EQ(table[2], "");
    EXPECT_EQ(fieldsOf(table[3]),
              (std::vector<std::string>{"REMOVED", "ID", "PRODUCT", "BACKUP", "INSTANCE"}));
    EXPECT_EQ(fieldsOf(table[4])[1], "ADD00007.0003");
    EXPECT_EQ(fieldsOf(table[5])[1], "TRV.00000001.0001");
    // BACKUP is the fourth field; the text form names the same backup file as the JSON record.
    EXPECT_EQ(fieldsOf(table[5])[3], history[1].at("backup"));
}

TEST_F(ReportCommands, InspectEveryContainer) {
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    const std::string newer =
        issuedKey("TRV.00000002.0001", "tarvo-win", property("lim_date", "20280131"));
    // The newer key is added as a raw binary value under a new store key appended to the default
    // store. The "REG:" source below names that key's path instead of a file.
    site.writeStore(site.defaultStore() + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\Keys\\Next]\n" +
                    hexValue("Key", newer) + "\n");
    const auto before = snapshot(site.repository());

    // The same key in four wrappings. Each must decode to the same fields and be compared against
    // the installed TRV.00000001.0001.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"armoured", source("mail.txt", armouredMail(newer))},
        {"zipped", source("key.zip", zipHolding("key.xml", newer))},
        {"program file", source("setup.exe", withAppendedKey(peImage(), newer))},
        {"registry value", "REG:SOFTWARE\\Tarvo\\Keys\\Next"},
    };
    for (const auto& entry : sources) {
        SCOPED_TRACE(entry.first);
        const Json inspection = runJson({"--inspect", "--source-file=" + entry.second});
        EXPECT_EQ(inspection.at("source"), entry.second);
        const Json& key = inspection.at("key");
        EXPECT_EQ(key.at("id"), "TRV.00000002.0001");
        EXPECT_EQ(key.at("product"), "tarvo-win");
        EXPECT_EQ(key.at("format"), "property");
        EXPECT_EQ(key.at("expires"), "2028-01-31");
        EXPECT_EQ(key.at("update_date"), "2027-01-15");
        // A key read from a source has no stored file and no update time until it is installed, so
        // both are null.
        EXPECT_TRUE(key.at("file").is_null());
        EXPECT_TRUE(key.at("update_time").is_null());
        EXPECT_EQ(inspection.at("compared"), true);
        EXPECT_TRUE(inspection.at("reason").is_null());
        EXPECT_EQ(inspection.at("repository"), site.repository());
        // A newer issued key of the same product replaces the installed one.
        EXPECT_EQ(inspection.at("replaces"), Json::array({"TRV.00000001.0001"}));
        EXPECT_EQ(inspection.at("installed"), false);
    }
    EXPECT_EQ(snapshot(site.repository()), before);
}

TEST_F(ReportCommands, InspectWhatAnInstallWouldReplace) {
    install(issuedKey("TRV.00000001.0001", "tarvo-win"));
    install(additionalKey("ADD00007.0003", "tarvo-antivirus"));

    const Json addOn = runJson(
        {"--inspect",
         "--source-file=" + source("addon.key", additionalKey("ADD00009.0001", "tarvo-backup"))});
    // An additional key of another product replaces nothing and is not installed.
    EXPECT_EQ(addOn.at("replaces"), Json::array());
    EXPECT_EQ(addOn.at("installed"), false);
    EXPECT_EQ(addOn.at("key").at("format"), "additional");

    // The key that is installed already: its own ID, written without dots.
    const Json same =
        runJson({"--inspect",
                 "--source-file=" + source("same.key", issuedKey("TRV000000010001", "tarvo-win"))});
    EXPECT_EQ(same.at("replaces"), Json::array({"TRV.00000001.0001"}));
    EXPECT_EQ(same.at("installed"), true);

    const Outcome text = site.run(
        {"--inspect",
         "--source-file=" + source("next.key", issuedKey("TRV.00000002.0001", "tarvo-win"))});
    EXPECT_EQ(text.exitCode, 0) << text.out;
    EXPECT_NE(text.out.find("\nInstalled:    no\nReplaces:     TRV.00000001.0001\n"),
              std::string::npos)
        << text.out;
    // Reuses addon.key from above, which replaces nothing. The text form then prints "nothing"
    // rather than leaving the line empty.
    const Outcome nothing = site.run({"--inspect", "--source-file=" + site.base() + "/addon.key"});
    EXPECT_NE(nothing.out.find("\nReplaces:     nothing\n"), std::string::npos) << nothing.out;

    // What the dry run said is what the install does.
    install(issuedKey("TRV.00000002.0001", "tarvo-win"));
    const Json after = runJson({"--list"});
    ASSERT_EQ(after.at("keys").size(), 2u) << after.dump(2);
    EXPECT_TRUE(keyOf(after, "TRV.00000002.0001").is_object());
    EXPECT_TRUE(keyOf(after, "ADD00007.0003").is_object());
}

TEST_F(ReportCommands, InspectWithoutARepository) {
    const std::string key = source("next.key", issuedKey("TRV.00000002.0001", "tarvo-win"));
    struct Case {
        const char* name;
        std::string store;
        std::string reasonPart;
    };
    // One store points the product root at a folder with no repository; the other is empty,
    // without PRODUCT_ROOT_D. The reason must name the missing path or the missing setting.
    const Case cases[] = {
        {"no repository below the product root",
         test_support::configStore(
             {test_support::textValue("PRODUCT_ROOT_D", site.base() + "/elsewhere")}),
         site.base() + "/elsewhere/admin/repository/info"},
        {"no product root configured", test_support::configStore({}), "PRODUCT_ROOT_D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // writeStore replaces the whole store, so each case starts from its own store alone.
        site.writeStore(c.store);
        const Json inspection = runJson({"--inspect", "--source-file=" + key});
        EXPECT_EQ(inspection.at("key").at("id"), "TRV.00000002.0001");
        EXPECT_EQ(inspection.at("compared"), false);
        EXPECT_NE(inspection.at("reason").get<std::string>().find(c.reasonPart), std::string::npos)
            << inspection.dump(2);
        // When nothing could be compared, replaces is null rather than an empty array, which would
        // mean "replaces nothing".
        EXPECT_TRUE(inspection.at("replaces").is_null());

        const Outcome text = site.run({"--inspect", "--source-file=" + key});
        EXPECT_EQ(text.exitCode, 0) << text.out;
        EXPECT_NE(text.out.find("\nReplaces:     not compared: "), std::string::npos) << text.out;
        // --inspect must not create the repository it looked for.
        EXPECT_FALSE(exists(site.base() + "/elsewhere/admin/repository"));
    }
}

TEST_F(ReportCommands, InspectRefusesWhatTheInstallRefuses) {
    const Outcome outcome =
        site.run({"--inspect", "--source-file=" + source("bad.key", "not a key at all")});
    // A source that holds no key fails --inspect with exit code 1 and the same message the install
    // gives.
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(messageOf(outcome.out), "Unknown key format");
}

TEST_F(ReportCommands, HelpListsEveryCommand) {
    const Outcome help = site.run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    const std::vector<std::string> text = lines(help.out);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], "Usage: corvent COMMAND [PARAMETER=VALUE]...");
    for (const char* command : {"--install", "--install-additional", "--fetch", "--fetch-file",
                                "--fetch-additional", "--remove-additional", "--get-key-number",
                                "--list", "--inspect", "--check", "--help", "--version"}) {
        const auto found = std::count_if(text.begin(), text.end(), [&](const std::string& line) {
            // rfind at position 0 tests for a line that starts with two spaces, the command and a
            // space, so "--install" does not also match "--install-additional". Each command must
            // be on exactly one such line.
            return line.rfind(std::string("  ") + command + " ", 0) == 0;
        });
        EXPECT_EQ(found, 1) << command << "\n" << help.out;
    }
}

TEST_F(ReportCommands, VersionIsTheProjectVersion) {
    const Outcome version = site.run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // CORVENT_VERSION must be defined by the build for this file; the output is exactly one line.
    EXPECT_EQ(version.out, std::string("corvent ") + CORVENT_VERSION + "\n");
}

// The added commands are not in the list a misspelt command gets.
TEST_F(ReportCommands, AMisspeltCommandStillGetsTheSevenCommands) {
    // A plural, a different case, a short option, an extension of a real command and a prefix of
    // one all fail with exit code 1. This shows commands are matched exactly, with no prefix
    // matching and no case folding.
    for (std::string command : {"--lists", "--LIST", "--Help", "-h", "--inspect-file", "--ver"}) {
        const Outcome outcome = site.run({command});
        EXPECT_EQ(outcome.exitCode, 1) << command;
        EXPECT_EQ(messageOf(outcome.out),
                  "command " + command + " not supported. Possible commands:\n" + kPossibleCommands)
            << command;
    }
}

TEST_F(ReportCommands, BadParameters) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // A bad value lists the allowed values. An unknown or missing parameter lists what the command
    // accepts, required ones bare and optional ones in brackets. --help and --version accept none,
    // so their message ends after the first sentence.
    const std::vector<Case> cases = {
        {{"--list", "--format=xml"},
         "Invalid value \"xml\" of parameter --format. Possible values: text, json"},
        {{"--inspect", "--source-file=x", "--format=JSON"},
         "Invalid value \"JSON\" of parameter --format. Possible values: text, json"},
        {{"--list", "--bogus"},
         "Unexpected parameter --bogus. Possible parameters:\n    [--format]\n    [--history]"},
        {{"--inspect", "--format=json"},
         "Missing required parameter --source-file. Possible parameters:\n    --source-file\n"
         "    [--format]"},
        {{"--inspect", "--source-file=x", "--history"},
         "Unexpected parameter --history. Possible parameters:\n    --source-file\n"
         "    [--format]"},
        {{"--help", "--verbose"}, "Unexpected parameter --verbose. "},
        {{"--version", "--format=json"}, "Unexpected parameter --format. "},
    };
    for (const Case& c : cases) {
        const Outcome outcome = site.run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << c.arguments[0];
        EXPECT_EQ(messageOf(outcome.out), c.message) << c.arguments[0];
    }
}

// --list of a directory that is no repository fails as the other commands
// do, and prints no table.
TEST_F(ReportCommands, ListOfABrokenRepositoryFails) {
    // Without "info" the directory is no repository, and the failure message must name that path.
    ASSERT_EQ(::unlink((site.repository() + "/info").c_str()), 0);
    const auto before = snapshot(site.repository());
    const Outcome outcome = site.run({"--list", "--format=json"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(messageOf(outcome.out).find(site.repository() + "/info"), std::string::npos)
        << outcome.out;
    // Nothing of the JSON listing is printed before the failure.
    EXPECT_EQ(outcome.out.find("\"keys\""), std::string::npos);
    EXPECT_EQ(snapshot(site.repository()), before);
}

}  // namespace
}  // namespace e2e
