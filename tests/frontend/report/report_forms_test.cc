// The text and JSON forms of --list and --inspect, from descriptions made
// here, so that every field's place and its "none" are visible.

#include <gtest/gtest.h>

#include <string>

#include "frontend/report/json_form.h"
#include "frontend/report/text_form.h"

namespace report {
namespace {

// Builds a property-format key with every optional field set except the instance. In JSON only
// instance_id is null, and in the text row only INSTANCE is "-", so every other field's place can
// be seen.
KeyDescription mainKey() {
    KeyDescription key;
    key.id = "TRV.00000001.0001";
    key.number = "TRV.00000001";
    key.version = "0001";
    key.product = "tarvo-win";
    key.format = KeyFormat::kProperty;
    key.file = "keyAbCd1234";
    key.updateTime = "2027-01-31T04:05:06";
    key.expires = "2027-02-28";
    key.updateDate = "2027-01-31";
    return key;
}

// Builds a multiple-instance typed-property key. Its update time and date hold the word "never",
// which is printed as given, while expires is left unset and comes out as null in JSON and "-" in
// text.
KeyDescription siteKey() {
    KeyDescription key;
    key.id = "MULTI001.0002";
    key.number = "MULTI001";
    key.version = "0002";
    key.product = "tarvo-site";
    key.format = KeyFormat::kTypedProperty;
    key.multiple = true;
    key.instanceId = "site-7";
    key.file = "keyQwEr5678";
    key.updateTime = "never";
    key.updateDate = "never";
    return key;
}

// Known from its registry entry alone: no dates at all.
KeyDescription unknownKey() {
    // The file is unset as well, so every optional field prints as null or "-". kUnknown prints as
    // "unknown" in both forms.
    KeyDescription key;
    key.id = "OLD00001.0009";
    key.number = "OLD00001";
    key.version = "0009";
    key.product = "tarvo-antivirus";
    key.format = KeyFormat::kUnknown;
    return key;
}

// Leaves instance and managed-by unset, so the JSON record carries null for both and the text
// history row shows "-" under INSTANCE.
HistoryDescription replacedRecord() {
    HistoryDescription record;
    record.id = "TRV.00000000.0001";
    record.product = "tarvo-win";
    record.removed = "2026-12-01T10:20:30Z";
    record.backup = "keyOld00001";
    record.serverUrl = "https://keys.tarvo.example:443/xmlrpc";
    return record;
}

// The keys stay in a fixed order (main, site, unknown), and later tests index into it, e.g.
// keys[1] must be the site key. History is optional: left unset it means "not asked for", and the
// JSON then has no "history" member at all.
Listing listing(bool withHistory) {
    Listing result;
    result.repository = "/opt/tarvo/admin/repository";
    result.keys = {mainKey(), siteKey(), unknownKey()};
    if (withHistory) {
        result.history = std::vector<HistoryDescription>{replacedRecord()};
    }
    return result;
}

TEST(KeyJson, EveryFieldOfEachKind) {
    struct Case {
        KeyDescription key;
        Json expected;
    };
    // One case per key kind: fully dated, "never" dates with a multiple instance, and
    // registry-only.
    const Case cases[] = {
        {mainKey(), Json::parse(R"({"id": "TRV.00000001.0001", "number": "TRV.00000001",
            "version": "0001", "product": "tarvo-win", "file": "keyAbCd1234",
            "format": "property", "multiple": false, "instance_id": null,
            "update_time": "2027-01-31T04:05:06", "expires": "2027-02-28",
            "update_date": "2027-01-31"})")},
        {siteKey(), Json::parse(R"({"id": "MULTI001.0002", "number": "MULTI001",
            "version": "0002", "product": "tarvo-site", "file": "keyQwEr5678",
            "format": "typed-property", "multiple": true, "instance_id": "site-7",
            "update_time": "never", "expires": null, "update_date": "never"})")},
        {unknownKey(), Json::parse(R"({"id": "OLD00001.0009", "number": "OLD00001",
            "version": "0009", "product": "tarvo-antivirus", "file": null,
            "format": "unknown", "multiple": false, "instance_id": null,
            "update_time": null, "expires": null, "update_date": null})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.id);
        // Json equality alone does not compare member order, so the dump comparison below is
        // needed as well.
        const Json json = keyJson(c.key);
        EXPECT_EQ(json, c.expected) << json.dump();
        // Same members, same order: the order is part of what people read.
        EXPECT_EQ(json.dump(), c.expected.dump());
    }
}

// Without history the member is missing, not null or empty. "warnings" is still present as an
// empty array.
TEST(ListingJson, HistoryOnlyWhenAskedFor) {
    const Json without = listingJson(listing(false));
    EXPECT_EQ(without["repository"], "/opt/tarvo/admin/repository");
    ASSERT_EQ(without["keys"].size(), 3u);
    EXPECT_EQ(without["keys"][1]["id"], "MULTI001.0002");
    EXPECT_FALSE(without.contains("history"));
    EXPECT_EQ(without["warnings"], Json::array());

    // A one-record history comes out as an array whose record spells out the unset instance and
    // manager as null.
    const Json with = listingJson(listing(true));
    ASSERT_TRUE(with.contains("history"));
    EXPECT_EQ(with["history"], Json::parse(R"([{"id": "TRV.00000000.0001",
        "product": "tarvo-win", "removed": "2026-12-01T10:20:30Z", "backup": "keyOld00001",
        "instance_id": null, "managed_by": null,
        "server_url": "https://keys.tarvo.example:443/xmlrpc"}])"));
}

// Pins the exact jsonText layout: members in the order repository, keys, history, warnings;
// two-space indent; empty arrays as []; and a final newline.
TEST(ListingJson, AnEmptyRepositoryHasAnEmptyKeysArray) {
    Listing empty;
    empty.repository = "/r";
    // An empty but set history, unlike an unset one, prints as "history": [].
    empty.history = std::vector<HistoryDescription>{};
    empty.warnings = {"On file:/r/keys/x: Unknown key format"};
    EXPECT_EQ(jsonText(listingJson(empty)),
              "{\n  \"repository\": \"/r\",\n  \"keys\": [],\n  \"history\": [],\n"
              "  \"warnings\": [\n    \"On file:/r/keys/x: Unknown key format\"\n  ]\n}\n");
}

// A key document may hold bytes that are not UTF-8; the report still comes
// out, with U+FFFD in their place.
TEST(ListingJson, BytesThatAreNotUtf8AreReplaced) {
    Listing odd;
    odd.repository = "/r";
    KeyDescription key = mainKey();
    // A lone 0xFF byte cannot start any UTF-8 sequence.
    key.product = "tarvo\xff";
    odd.keys = {key};
    // Parsing the text back shows the output is still valid JSON. The three expected bytes are the
    // UTF-8 form of the replacement character.
    const Json parsed = Json::parse(jsonText(listingJson(odd)));
    EXPECT_EQ(parsed["keys"][0]["product"], "tarvo\xef\xbf\xbd");
}

// Each column is as wide as its widest cell plus a two-space gap. For example, ID's widest cell
// has 17 characters, so "ID" is padded to 19. The last column is not padded, so no line ends in
// spaces. Unset fields print as "-".
TEST(ListingText, HeaderAndOneAlignedLinePerKey) {
    EXPECT_EQ(listingText(listing(false)),
              "ID                 PRODUCT          FORMAT          FILE         INSTANCE  "
              "UPDATE TIME          EXPIRES     UPDATE DATE\n"
              "TRV.00000001.0001  tarvo-win        property        keyAbCd1234  -         "
              "2027-01-31T04:05:06  2027-02-28  2027-01-31\n"
              "MULTI001.0002      tarvo-site       typed-property  keyQwEr5678  site-7    "
              "never                -           never\n"
              "OLD00001.0009      tarvo-antivirus  unknown         -            -         "
              "-                    -           -\n");
}

TEST(ListingText, HistoryFollowsAfterAnEmptyLine) {
    const std::string text = listingText(listing(true));
    // The history table starts after the first blank line. The +2 skips both newlines of that
    // line.
    const std::string history = text.substr(text.find("\n\n") + 2);
    EXPECT_EQ(history,
              "REMOVED               ID                 PRODUCT    BACKUP       INSTANCE\n"
              "2026-12-01T10:20:30Z  TRV.00000000.0001  tarvo-win  keyOld00001  -\n");
}

// With no rows, each width comes from the header alone, so the names are just two spaces apart.
TEST(ListingText, AnEmptyRepositoryIsTheHeaderLine) {
    Listing empty;
    EXPECT_EQ(listingText(empty),
              "ID  PRODUCT  FORMAT  FILE  INSTANCE  UPDATE TIME  EXPIRES  UPDATE DATE\n");
}

// Based on the site key, with file and update time cleared so that they show as null. The replaced
// IDs include the site key's own ID as well as an older one.
Inspection comparedInspection() {
    Inspection inspection;
    inspection.source = "/tmp/new.key";
    inspection.key = siteKey();
    inspection.key.file.reset();
    inspection.key.updateTime.reset();
    inspection.compared = true;
    inspection.repository = "/opt/tarvo/admin/repository";
    inspection.replaces = {"MULTI001.0001", "MULTI001.0002"};
    inspection.installed = true;
    return inspection;
}

// Only the reason is set. compared keeps its default of false, and repository, replaces and
// installed stay unset.
Inspection uncomparedInspection() {
    Inspection inspection;
    inspection.source = "REG:SOFTWARE\\Tarvo\\Key";
    inspection.key = unknownKey();
    inspection.reason = "Cannot open file: /nowhere/info: No such file or directory";
    return inspection;
}

// The key is nested with the same members as in keyJson, followed by the comparison fields. An
// empty warnings list is printed as [].
TEST(InspectionJson, ComparedAndNot) {
    EXPECT_EQ(inspectionJson(comparedInspection()), Json::parse(R"({
        "source": "/tmp/new.key",
        "key": {"id": "MULTI001.0002", "number": "MULTI001", "version": "0002",
                "product": "tarvo-site", "file": null, "format": "typed-property",
                "multiple": true, "instance_id": "site-7", "update_time": null,
                "expires": null, "update_date": "never"},
        "compared": true, "reason": null, "repository": "/opt/tarvo/admin/repository",
        "replaces": ["MULTI001.0001", "MULTI001.0002"], "installed": true, "warnings": []})"));

    // Not compared: nothing is claimed about the installed keys, not even
    // that the key replaces none of them.
    const Json alone = inspectionJson(uncomparedInspection());
    // In the uncompared case, each comparison field must be null rather than false or empty.
    EXPECT_EQ(alone["compared"], false);
    EXPECT_EQ(alone["reason"], "Cannot open file: /nowhere/info: No such file or directory");
    EXPECT_TRUE(alone["replaces"].is_null());
    EXPECT_TRUE(alone["installed"].is_null());
    EXPECT_TRUE(alone["repository"].is_null());
    EXPECT_EQ(alone["key"]["id"], "OLD00001.0009");
}

// Labels are padded to 14 columns, e.g. "Source:" gets 7 spaces. The replaced IDs are joined by
// single spaces on one line.
TEST(InspectionText, ComparedAndNot) {
    EXPECT_EQ(inspectionText(comparedInspection()),
              "Source:       /tmp/new.key\n"
              "ID:           MULTI001.0002\n"
              "Product:      tarvo-site\n"
              "Format:       typed-property\n"
              "Multiple:     yes\n"
              "Instance:     site-7\n"
              "Expires:      -\n"
              "Update date:  never\n"
              "Repository:   /opt/tarvo/admin/repository\n"
              "Installed:    yes\n"
              "Replaces:     MULTI001.0001 MULTI001.0002\n");
    Inspection nothing = comparedInspection();
    // With nothing replaced and nothing installed, the text says "nothing" and "no" rather than
    // leaving the values blank.
    nothing.replaces.clear();
    nothing.installed = false;
    const std::string text = inspectionText(nothing);
    EXPECT_NE(text.find("Installed:    no\nReplaces:     nothing\n"), std::string::npos) << text;

    // Uncompared, the Replaces line carries "not compared: " followed by the reason, and no
    // Installed line is printed.
    const std::string alone = inspectionText(uncomparedInspection());
    EXPECT_NE(alone.find("\nReplaces:     not compared: Cannot open file: /nowhere/info: No such "
                         "file or directory\n"),
              std::string::npos)
        << alone;
    EXPECT_EQ(alone.find("Installed:"), std::string::npos) << alone;
}

// A key made to attack whoever reads the report: each form shows every field
// that came with it, the ID, product, instance, file and the keys it
// replaces, without a raw escape sequence, C1 or bidirectional control; the
// JSON form still parses to the exact text.
Inspection hostileInspection() {
    // Puts control bytes into the source, ID, product, instance, file, replaced ID and warning, so
    // that each escaping path is exercised.
    Inspection inspection = comparedInspection();
    inspection.source = "/tmp/\x1b[2Jnew.key";
    inspection.key.id =
        "MUL\xc2\x9b"
        "31m.0002";
    inspection.key.product =
        "tarvo-\xe2\x80\xae"
        "etis";
    inspection.key.instanceId = "site\x1b]0;x\x07";
    inspection.key.file = "key\x7f";
    inspection.replaces = {
        "MUL\xe2\x81\xa6"
        "1.0001"};
    inspection.warnings = {"On file:/r/keys/\x1b[31mx: Unknown key format"};
    return inspection;
}

TEST(HostileKeyText, EveryFormShowsItEscaped) {
    const Inspection inspection = hostileInspection();
    EXPECT_EQ(inspectionText(inspection),
              "Source:       /tmp/\\x1B[2Jnew.key\n"
              "ID:           MUL\\u009B31m.0002\n"
              "Product:      tarvo-\\u202Eetis\n"
              "Format:       typed-property\n"
              "Multiple:     yes\n"
              "Instance:     site\\x1B]0;x\\x07\n"
              "Expires:      -\n"
              "Update date:  never\n"
              "Repository:   /opt/tarvo/admin/repository\n"
              "Installed:    yes\n"
              "Replaces:     MUL\\u20661.0001\n");

    // The same key as a listing row. Widths are measured on the escaped text, e.g. the ID becomes
    // 17 characters, so its column is 19 wide.
    Listing listing;
    listing.repository = "/r";
    listing.keys = {inspection.key};
    EXPECT_EQ(
        listingText(listing),
        "ID                 PRODUCT           FORMAT          FILE     INSTANCE          "
        "UPDATE TIME  EXPIRES  UPDATE DATE\n"
        "MUL\\u009B31m.0002  tarvo-\\u202Eetis  typed-property  key\\x7F  site\\x1B]0;x\\x07  "
        "-            -        never\n");

    // JSON: the writer's own \u escapes for C0, ours for DEL, C1 and bidi.
    const std::string json = jsonText(inspectionJson(inspection));
    // None of the raw byte sequences may survive into the JSON text.
    for (const char* raw : {"\x1b", "\x07", "\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
        EXPECT_EQ(json.find(raw), std::string::npos) << json;
    }
    for (const char* escaped :
         {"\\u001b[2J", "MUL\\u009b31m", "tarvo-\\u202eetis", "key\\u007f", "MUL\\u20661.0001"}) {
        EXPECT_NE(json.find(escaped), std::string::npos) << escaped << " in " << json;
    }
    // Escaping loses nothing: parsing restores each original string exactly, control bytes
    // included.
    const Json parsed = Json::parse(json);
    EXPECT_EQ(parsed["source"], inspection.source);
    EXPECT_EQ(parsed["key"]["id"], inspection.key.id);
    EXPECT_EQ(parsed["key"]["product"], inspection.key.product);
    EXPECT_EQ(parsed["key"]["instance_id"], inspection.key.instanceId);
    EXPECT_EQ(parsed["key"]["file"], *inspection.key.file);
    EXPECT_EQ(parsed["replaces"][0], inspection.replaces[0]);
    EXPECT_EQ(parsed["warnings"][0], inspection.warnings[0]);
    // The listing JSON escapes the same way and round-trips the ID.
    EXPECT_EQ(Json::parse(jsonText(listingJson(listing)))["keys"][0]["id"], inspection.key.id);
}

}  // namespace
}  // namespace report
