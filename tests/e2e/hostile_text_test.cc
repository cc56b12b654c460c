// Key IDs, products and file names written to attack the terminal of whoever
// reads the program's output: escape sequences, C1 controls, bidirectional
// overrides and bytes that are not UTF-8, through every command that names
// them. Whatever reaches standard output, standard error or the debug log
// shows them as visible escapes; the repository and the product handlers get
// the exact bytes. IDs made of shell words install and stay exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/installation.h"
#include "support/files.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using test_support::lines;

constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The code points of UTF-8 `text`; a byte that starts no well-formed
// sequence is kNotUtf8.
std::u32string fromUtf8(const std::string& text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::size_t length = byte < 0x80                    ? 1
                                   : byte >= 0xC2 && byte <= 0xDF ? 2
                                   : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                                  : 0;
        char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : byte & 0x0F;
        bool wellFormed = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; wellFormed && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            wellFormed = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!wellFormed || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
            (length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) {
            out += kNotUtf8;
            ++at;
        } else {
            out += code;
            at += length;
        }
    }
    return out;
}

// The debug log's files, UTF-16LE, as code points.
std::u32string debugLogText(const Installation& site) {
    std::u32string out;
    const std::string folder = site.productRoot() + "/admin/logs";
    for (const std::string& name : listDirectory(folder)) {
        const std::string bytes = readFile(folder + "/" + name);
        for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
            char32_t unit = static_cast<unsigned char>(bytes[at]) |
                            static_cast<unsigned char>(bytes[at + 1]) << 8;
            if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
                const char32_t low = static_cast<unsigned char>(bytes[at + 2]) |
                                     static_cast<unsigned char>(bytes[at + 3]) << 8;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
            out += unit;
        }
    }
    return out;
}

std::u32string fromAscii(const std::string& text) {
    return std::u32string(text.begin(), text.end());
}

// The first character of `text` that acts on a terminal or hides what
// follows, as "U+XXXX at N", or "" when there is none. Line feeds are the
// output's own, and so are the carriage returns that end the debug log's
// lines when `lineEnds` says so.
std::string firstRawControl(const std::u32string& text, bool lineEnds = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        const bool own =
            c == '\n' || (lineEnds && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        const bool raw = c == kNotUtf8 || (c < 0x20 && !own) || (c >= 0x7F && c <= 0x9F) ||
                         c == 0x061C || c == 0x200E || c == 0x200F ||
                         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        if (raw) {
            char where[48];
            std::snprintf(where, sizeof where, "U+%04X at %zu", static_cast<unsigned>(c), i);
            return where;
        }
    }
    return "";
}

bool contains(const std::u32string& text, const std::string& ascii) {
    return text.find(fromAscii(ascii)) != std::u32string::npos;
}

// The first line of an error report: the message without its context lines.
std::string messageOf(const std::string& report) {
    return report.substr(0, report.find("\n   at "));
}

// The whitespace-separated fields of each line of a table.
std::vector<std::vector<std::string>> rowsOf(const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines(table)) {
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string field; in >> field;) {
            fields.push_back(field);
        }
        rows.push_back(fields);
    }
    return rows;
}

// The value of the "<name>:" line of an inspection's text form.
std::string fieldOf(const std::string& text, const std::string& name) {
    for (const std::string& line : lines(text)) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(' ', name.size() + 1));
        }
    }
    return "(no " + name + " line)";
}

// An add-on key's number is its ID.
struct HostileId {
    const char* what;
    std::string id;
    std::string shown;  // as people see it
};

const HostileId kControlIds[] = {
    {"window title and clear screen", "ADD\x1b]0;owned\x07\x1b[2J.0001",
     "ADD\\x1B]0;owned\\x07\\x1B[2J.0001"},
    {"C1 CSI and OSC",
     "ADD\xc2\x9b"
     "2J\xc2\x9d"
     "0;x.0002",
     "ADD\\u009B2J\\u009D0;x.0002"},
    {"right-to-left override",
     "ADD.\xe2\x80\xae"
     "3000",
     "ADD.\\u202E3000"},
    {"bytes that are not UTF-8", "ADD\xff\xfe.0004", "ADD\\xFF\\xFE.0004"},
};

// A product that reorders and recolours what follows it.
const std::string kHostileProduct =
    "tarvo-\xc2\x9b"
    "31m\xe2\x80\xae"
    "niw";
const std::string kShownProduct = "tarvo-\\u009B31m\\u202Eniw";

class HostileText : public ::testing::Test {
  protected:
    void SetUp() override { site.writeStore(site.defaultStore(true)); }

    std::string source(const std::string& document) const {
        const std::string path = site.base() + "/incoming.key";
        writeFile(path, document);
        return path;
    }

    // Runs `arguments`; expects nothing raw on standard output or error.
    Outcome run(const std::vector<std::string>& arguments) const {
        const Outcome outcome = site.runCapturingErrors(arguments);
        EXPECT_EQ(firstRawControl(fromUtf8(outcome.out)), "")
            << arguments[0] << ": " << outcome.out;
        EXPECT_EQ(firstRawControl(fromUtf8(outcome.err)), "")
            << arguments[0] << ": " << outcome.err;
        return outcome;
    }

    void expectDebugLogShowsNothingRaw() const {
        const std::u32string log = debugLogText(site);
        EXPECT_FALSE(log.empty()) << "Debug=1 writes the debug log";
        EXPECT_EQ(firstRawControl(log, true), "");
        EXPECT_EQ(log.find(U'\uFFFD'), std::u32string::npos) << "bytes that are not UTF-8 escaped";
    }

    Installation site;
};

// Install refuses such an ID before anything changes, and its message shows
// the ID escaped, on standard output and in the debug log alike.
TEST_F(HostileText, InstallRefusesControlsInAnIdAndShowsThemEscaped) {
    for (const HostileId& c : kControlIds) {
        SCOPED_TRACE(c.what);
        const Outcome outcome =
            run({"--install-additional", "--source-file=" + source(additionalKey(c.id, "addon"))});
        EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
        EXPECT_EQ(messageOf(outcome.out), "Invalid key ID \"" + c.shown + "\"");
        EXPECT_EQ(listDirectory(site.repository() + "/keys"), std::vector<std::string>());
        EXPECT_TRUE(contains(debugLogText(site), "Invalid key ID \"" + c.shown + "\""));
    }
    expectDebugLogShowsNothingRaw();
}

// Keys put into "keys" by hand: those whose IDs install would refuse are
// passed over by the load like any unreadable key, so no change can carry
// them into the registry (whose XML could not hold them); those with a
// hostile product are taken. A file whose very name is hostile is skipped.
// Every command that names any of them shows them escaped.
TEST_F(HostileText, HandPlacedKeysAreShownEscapedByEveryCommand) {
    const std::string keys = site.repository() + "/keys";
    for (std::size_t i = 0; i < std::size(kControlIds); ++i) {
        writeFile(keys + "/keyPlaced" + std::to_string(i),
                  additionalKey(kControlIds[i].id, kHostileProduct + std::to_string(i)));
        writeFile(keys + "/keyProduct" + std::to_string(i),
                  additionalKey("ADD0000" + std::to_string(i) + ".0001",
                                kHostileProduct + std::to_string(i)));
    }
    const std::string junk =
        "junk\x1b]0;x\x07\xe2\x80\xae"
        "txt.\xff";
    writeFile(keys + "/" + junk, "not a key");
    const std::string shownJunk = keys + "/junk\\x1B]0;x\\x07\\u202Etxt.\\xFF";

    const Outcome list = run({"--list"});
    EXPECT_EQ(list.exitCode, 0) << list.out;
    const std::vector<std::vector<std::string>> rows = rowsOf(list.out);
    for (std::size_t i = 0; i < std::size(kControlIds); ++i) {
        SCOPED_TRACE(kControlIds[i].what);
        const std::vector<std::string> row = {"ADD0000" + std::to_string(i) + ".0001",
                                              kShownProduct + std::to_string(i), "additional",
                                              "keyProduct" + std::to_string(i)};
        EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                               [&](const std::vector<std::string>& fields) {
                                   return fields.size() > row.size() &&
                                          std::equal(row.begin(), row.end(), fields.begin());
                               }),
                  rows.end())
            << list.out;
        EXPECT_NE(
            list.err.find("corvent: warning: On file:" + keys + "/keyPlaced" + std::to_string(i) +
                          ": Invalid key ID \"" + kControlIds[i].shown + "\"\n"),
            std::string::npos)
            << list.err;
    }
    EXPECT_NE(list.err.find("corvent: warning: On file:" + shownJunk + ": Unknown key format\n"),
              std::string::npos)
        << list.err;

    // JSON lists the taken keys only, their products given back exactly.
    const Outcome listJson = run({"--list", "--format=json"});
    ASSERT_EQ(listJson.exitCode, 0) << listJson.out;
    std::set<std::string> products;
    const Json listed = Json::parse(listJson.out);
    for (const Json& key : listed.at("keys")) {
        products.insert(key.at("product").get<std::string>());
    }
    EXPECT_EQ(products.size(), std::size(kControlIds));
    EXPECT_EQ(products.count(kHostileProduct + "0"), 1u);
    EXPECT_EQ(listed.at("warnings").size(), std::size(kControlIds) + 1);

    for (std::size_t i = 0; i < std::size(kControlIds); ++i) {
        const HostileId& c = kControlIds[i];
        SCOPED_TRACE(c.what);
        const std::string document = additionalKey(c.id, kHostileProduct + std::to_string(i));
        const Outcome inspect = run({"--inspect", "--source-file=" + source(document)});
        EXPECT_EQ(inspect.exitCode, 0) << inspect.out;
        EXPECT_EQ(fieldOf(inspect.out, "ID"), c.shown);
        EXPECT_EQ(fieldOf(inspect.out, "Product"), kShownProduct + std::to_string(i));
        EXPECT_EQ(fieldOf(inspect.out, "Installed"), "no");

        const Outcome inspectJson =
            run({"--inspect", "--source-file=" + source(document), "--format=json"});
        ASSERT_EQ(inspectJson.exitCode, 0) << inspectJson.out;
        EXPECT_EQ(Json::parse(inspectJson.out).at("installed"), false);

        const Outcome number = run({"--get-key-number", "--key-file=" + source(document)});
        EXPECT_EQ(number.exitCode, 0) << number.out;
        EXPECT_EQ(number.out, c.shown);

        // A fetched document is the key itself, byte for byte.
        const Outcome fetched = site.run({"--fetch-file", "--source-file=" + source(document)});
        EXPECT_EQ(fetched.exitCode, 0);
        EXPECT_EQ(fetched.out, document);
    }

    const Outcome check = run({"--check"});
    EXPECT_EQ(check.exitCode, 1) << "the junk file is a problem: " << check.out;
    EXPECT_NE(check.out.find(shownJunk), std::string::npos) << check.out;
    const Outcome checkJson = run({"--check", "--format=json"});
    EXPECT_EQ(checkJson.exitCode, 1) << checkJson.out;
    EXPECT_NO_THROW(Json::parse(checkJson.out)) << checkJson.out;

    // Changes go on beside the passed-over files: the keys with hostile
    // products are removed by their IDs; the handler gets the product's
    // bytes, the audit line in the debug log the escapes.
    for (std::size_t i = 0; i < std::size(kControlIds); ++i) {
        SCOPED_TRACE(kControlIds[i].what);
        const std::string id = "ADD0000" + std::to_string(i) + ".0001";
        const Outcome removed = run({"--remove-additional", "--key-file=" + id});
        EXPECT_EQ(removed.exitCode, 0) << removed.out;
        EXPECT_FALSE(test_support::exists(keys + "/keyProduct" + std::to_string(i)));
        EXPECT_NE(readFile(site.handlerLog()).find(kHostileProduct + std::to_string(i)),
                  std::string::npos)
            << readFile(site.handlerLog());
        EXPECT_TRUE(contains(debugLogText(site), "removed key " + id + " (product " +
                                                     kShownProduct + std::to_string(i) + ")"));
        EXPECT_TRUE(test_support::exists(keys + "/keyPlaced" + std::to_string(i)));
    }
    for (const HostileId& c : kControlIds) {
        SCOPED_TRACE(c.what);
        const Outcome missing = run({"--remove-additional", "--key-file=" + c.id});
        EXPECT_EQ(missing.exitCode, 1) << missing.out;
        EXPECT_EQ(messageOf(missing.out), "Cannot find a key with ID \"" + c.shown + "\"");
    }
    expectDebugLogShowsNothingRaw();
}

// Shell words in an ID are text like any other: the key installs, is stored
// and handed to the handlers exactly, and is removed by its exact ID;
// nothing it spells is ever run.
TEST_F(HostileText, ShellWordsInAnIdAreKeptExactlyAndNeverRun) {
    const std::vector<std::string> ids = {"EVIL$(touch${IFS}PWNED).0001",
                                          "EVIL`touch PWNED`;*.0002"};
    int product = 0;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const std::string document = additionalKey(id, "addon" + std::to_string(++product));
        const Outcome installed =
            run({"--install-additional", "--source-file=" + source(document)});
        ASSERT_EQ(installed.exitCode, 0) << installed.out;
        bool stored = false;
        for (const std::string& name : listDirectory(site.repository() + "/keys")) {
            stored = stored || readFile(site.repository() + "/keys/" + name) == document;
        }
        EXPECT_TRUE(stored);
        EXPECT_NE(readFile(site.handlerLog()).find("|" + id), std::string::npos);

        const Outcome list = run({"--list", "--format=json"});
        EXPECT_EQ(Json::parse(list.out).at("keys").at(0).at("id"), id);
        const Outcome text = run({"--list"});
        EXPECT_NE(text.out.find("\n" + id + "  "), std::string::npos) << text.out;

        const Outcome removed = run({"--remove-additional", "--key-file=" + id});
        EXPECT_EQ(removed.exitCode, 0) << removed.out;
        EXPECT_EQ(listDirectory(site.repository() + "/keys"), std::vector<std::string>());
    }
    for (const std::string& folder : {site.base(), site.productRoot(), site.tmpDir()}) {
        for (const std::string& name : listDirectory(folder)) {
            EXPECT_EQ(name.find("PWNED"), std::string::npos) << folder << "/" << name;
        }
    }
    EXPECT_FALSE(test_support::exists("PWNED"));
}

}  // namespace
}  // namespace e2e
