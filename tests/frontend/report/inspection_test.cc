/*
 * Tests the install preview. inspectKey compares a key read from a source against an
 * InstalledRepository and reports the IDs of the installed keys the install would replace and
 * whether the key is already installed. It passes the repository directory, the source and the
 * warnings through unchanged. inspectKeyAlone describes a key when no repository could be
 * compared. Keys come from test_support documents via KeyReaders. installed() builds a fresh
 * repository on each call, holding a main key, an add-on, two instances of a multiple-instance key
 * and one warning.
 */
#include "frontend/report/inspection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "key/key_readers.h"
#include "support/key_documents.h"

namespace report {
namespace {

using Keys = std::vector<std::shared_ptr<kelmar::key::Key>>;

// Each call parses a new Key object, so no two cases share or alter the same key.
std::shared_ptr<kelmar::key::Key> key(const std::string& document) {
    return kelmar::key::KeyReaders().readKey(document, "");
}

// The instance ID is set after reading because a key read from a document carries an empty one.
// Installed copies of multiple-instance keys are told apart by it.
std::shared_ptr<kelmar::key::Key> site(const std::string& number, const std::string& instance) {
    auto installed = key(test_support::multipleKey(number, "0001", "tarvo-site"));
    installed->instanceId = instance;
    return installed;
}

InstalledRepository installed() {
    InstalledRepository repository;
    repository.directory = "/opt/tarvo/admin/repository";
    repository.keys = {key(test_support::propertyKey("TRV.00000001.0001", "tarvo-win")),
                       key(test_support::additionalKey("ADD00007.0003", "tarvo-antivirus")),
                       site("SITE0001", "site-1"), site("SITE0002", "site-2")};
    repository.warnings = {"On file:/x: Unknown key format"};
    return repository;
}

// The install's rule, seen through the report: one key per product, the
// products of an alias group as one, keys for several instances side by
// side unless the number matches.
TEST(Inspection, WhatAnInstallWouldReplace) {
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> replaces;
        bool installed;
    };
    // Cases are matched by number as well as product. The main key written without dots still
    // counts as installed, and replaces lists the stored dotted ID. An edition in the main
    // product's alias group replaces the main key. A new instance number replaces nothing. Reusing
    // an installed instance's key number with another version replaces that one instance only.
    const Case cases[] = {
        {"newer main key",
         test_support::propertyKey("TRV.00000002.0001", "tarvo-win"),
         {"TRV.00000001.0001"},
         false},
        {"the main key itself, written without dots",
         test_support::propertyKey("TRV000000010001", "tarvo-win"),
         {"TRV.00000001.0001"},
         true},
        {"edition of the main product",
         test_support::propertyKey("UNI.00000001.0001", "tarvo-unified"),
         {"TRV.00000001.0001"},
         false},
        {"add-on of another product",
         test_support::additionalKey("ADD00009.0001", "tarvo-backup"),
         {},
         false},
        {"another instance",
         test_support::multipleKey("SITE0003", "0001", "tarvo-site"),
         {},
         false},
        {"same key number as an instance",
         test_support::multipleKey("SITE0002", "0009", "tarvo-site"),
         {"SITE0002.0001"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Inspection inspection = inspectKey("/tmp/new.key", *key(c.document), installed());
        // The comparison was made because a repository was supplied.
        EXPECT_TRUE(inspection.compared);
        EXPECT_EQ(inspection.replaces, c.replaces);
        EXPECT_EQ(inspection.installed, c.installed);
        EXPECT_EQ(inspection.repository, "/opt/tarvo/admin/repository");
        EXPECT_EQ(inspection.source, "/tmp/new.key");
        EXPECT_EQ(inspection.warnings, installed().warnings);
    }
}

// "installed" takes the key the ID names as a removal by that ID would: the
// key of that very ID, else the one key equal to it without dots, and only
// when that key is of the key's own product.
TEST(Inspection, InstalledFollowsTheLookupByIdAndTheProduct) {
    // The two keys' IDs are equal once dots are removed, but they belong to different products. An
    // exact ID match is therefore the only way to pick one of them.
    InstalledRepository pair;
    pair.keys = {key(test_support::propertyKey("TRV.00001234.0001", "tarvo-win")),
                 key(test_support::propertyKey("TRV.000012340.001", "tarvo-addon"))};
    InstalledRepository mainOnly;
    mainOnly.keys = {pair.keys[0]};
    struct Case {
        const char* name;
        const InstalledRepository& installed;
        std::string document;
        bool installedAnswer;
    };
    // An exact ID wins, so each key of the pair counts as installed. A third spelling equals both
    // without dots, so no single key is found and the answer is false. In mainOnly, a dotless
    // match is true only when the products agree, and an exact ID of another product is false.
    const Case cases[] = {
        {"the main key beside the add-on", pair,
         test_support::propertyKey("TRV.00001234.0001", "tarvo-win"), true},
        {"the add-on beside the main key", pair,
         test_support::propertyKey("TRV.000012340.001", "tarvo-addon"), true},
        {"a third key equal to both without dots", pair,
         test_support::propertyKey("TRV.0000123.40001", "tarvo-win"), false},
        {"a key of another product equal to the main key without dots", mainOnly,
         test_support::propertyKey("TRV.0000123.40001", "tarvo-addon"), false},
        {"the same ID of another product", mainOnly,
         test_support::propertyKey("TRV.00001234.0001", "tarvo-addon"), false},
        {"the main key with its dots elsewhere", mainOnly,
         test_support::propertyKey("TRV.0000123.40001", "tarvo-win"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inspectKey("/tmp/new.key", *key(c.document), c.installed).installed,
                  c.installedAnswer);
    }
}

// An install takes out every key it replaces, not only the first: two keys
// of one product left side by side are both named.
TEST(Inspection, EveryReplacedKeyIsNamed) {
    const Keys both = {key(test_support::propertyKey("TRV.00000001.0001", "tarvo-win")),
                       key(test_support::propertyKey("UNI.00000001.0001", "tarvo-unified"))};
    // replacedKeyIds is called directly on a plain vector of keys. The IDs come back in that
    // vector's order.
    EXPECT_EQ(
        replacedKeyIds(*key(test_support::propertyKey("TRV.00000002.0001", "tarvo-win")), both),
        (std::vector<std::string>{"TRV.00000001.0001", "UNI.00000001.0001"}));
}

TEST(Inspection, WithoutARepositoryTheKeyIsStillDescribed) {
    // The source is a registry-style location, and the reason is kept verbatim. With nothing
    // compared, replaces stays empty while the key itself is still described.
    const Inspection alone = inspectKeyAlone(
        "REG:SOFTWARE\\Tarvo\\Key",
        *key(test_support::propertyKey("TRV.00000002.0001", "tarvo-win")), "no repository");
    EXPECT_FALSE(alone.compared);
    EXPECT_EQ(alone.reason, "no repository");
    EXPECT_EQ(alone.key.id, "TRV.00000002.0001");
    EXPECT_TRUE(alone.replaces.empty());
}

}  // namespace
}  // namespace report
