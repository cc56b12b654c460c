// Key data from outside that is built to cost or to mislead: NUL bytes that
// hide what follows them from the XML parser, data past the size bound, and
// entity references that expand far beyond the document. Each is refused as
// an invalid key before anything is built from it; ordinary keys read as
// they did.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "key/bl_key_reader.h"
#include "key/exceptions.h"
#include "key/key.h"
#include "key/key_readers.h"
#include "key/key_size.h"
#include "key_test_files.h"

namespace kelmar {
namespace key {
namespace {

using testing::messageOf;
using testing::readKeyData;

const char kUnknownFormat[] = "Unknown key format";
const char kExpansionRefusal[] =
    "Parser Error: entity references expand to more than 4 times the size of the document";

// What the reader chain makes of `data`: the key ID, or the text of the
// invalid-key error it is refused with.
std::string readOutcome(const std::string& data) {
    try {
        return "key " + KeyReaders().readKey(data, "")->keyId();
    } catch (const ExKeyNotValid& error) {
        return error.what();
    }
}

const char* const kDocuments[] = {"additional_key.txt", "additional_key.hex",
                                  "property_key_full.xml", "bl_key_v2.xml"};

TEST(HostileKeyDataTest, NulByteAnywhereIsAnUnknownKeyFormat) {
    // The first bytes of a zip archive, as the review appended one.
    const std::string zip("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
    for (const char* name : kDocuments) {
        const std::string document = readKeyData(name);
        ASSERT_EQ(0u, readOutcome(document).rfind("key ", 0)) << name;
        const struct {
            const char* where;
            std::string data;
        } cases[] = {
            {"first", std::string(1, '\0') + document},
            {"in the middle", document.substr(0, document.size() / 2) + std::string(1, '\0') +
                                  document.substr(document.size() / 2)},
            {"after the document", document + std::string(1, '\0')},
            {"before an archive", document + std::string(1, '\0') + zip},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(kUnknownFormat, readOutcome(c.data)) << name << ", NUL " << c.where;
        }
    }
}

// A typed-property key padded with a comment to exactly `size` bytes.
std::string typedKeyOfSize(std::size_t size) {
    const std::string document = readKeyData("bl_key_v2.xml") + "<!---->";
    return document.substr(0, document.size() - 3) + std::string(size - document.size(), ' ') +
           "-->";
}

TEST(HostileKeyDataTest, DataPastTheSizeBoundIsRefusedWhateverItHolds) {
    const std::string atBound = typedKeyOfSize(kMaxKeyDocumentSize);
    ASSERT_EQ(kMaxKeyDocumentSize, atBound.size());
    EXPECT_EQ("key KEY.1234.0007", readOutcome(atBound));
    const struct {
        const char* label;
        std::string data;
    } cases[] = {
        {"a key one byte too long", typedKeyOfSize(kMaxKeyDocumentSize + 1)},
        {"bytes of no format", std::string(kMaxKeyDocumentSize + 1, 'x')},
        {"NUL bytes", std::string(kMaxKeyDocumentSize + 1, '\0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyTooLargeText(), readOutcome(c.data)) << c.label;
    }
}

std::string attributeUses(const std::string& reference, int count) {
    std::string uses;
    for (int i = 0; i < count; ++i) {
        uses += " a" + std::to_string(i) + "=\"" + reference + "\"";
    }
    return uses;
}

TEST(HostileKeyDataTest, EntityBombsAreInvalidKeysOfEitherXmlFormat) {
    const std::string declaration =
        "<!DOCTYPE r [<!ENTITY e \"" + std::string(10000, 'x') + "\">]>";
    const std::string typed = readKeyData("bl_key_v2.xml");
    const std::string property = readKeyData("property_key_full.xml");
    const struct {
        const char* label;
        std::string data;
    } cases[] = {
        // The typed format reads every attribute of the root.
        {"typed key, entity in the root's attributes",
         declaration + "<license format=\"brightloom-2\"" + attributeUses("&e;", 300) +
             typed.substr(typed.find("<license format=\"brightloom-2\"") + 30)},
        // The property format never reads these attributes, but a tree
        // that holds them is refused all the same.
        {"property key, entity where the reader never looks",
         declaration + property.substr(property.find("<product-key>"), 13) + "<u" +
             attributeUses("&e;", 300) + "/>" +
             property.substr(property.find("<product-key>") + 13)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kExpansionRefusal, readOutcome(c.data)) << c.label;
    }
}

TEST(HostileKeyDataTest, AKeyUsingASmallEntityReadsAsWithout) {
    const std::string plain = readKeyData("bl_key_v2.xml");
    std::string withEntity = plain;
    for (std::size_t at = 0; (at = withEntity.find("type=\"string\"", at)) != std::string::npos;) {
        withEntity.replace(at, 13, "type=\"&t;\"");
    }
    withEntity.insert(withEntity.find("<license"), "<!DOCTYPE license [<!ENTITY t \"string\">]>");
    ASSERT_NE(plain, withEntity);

    const std::shared_ptr<Key> expected = KeyReaders().readKey(plain, "");
    const std::shared_ptr<Key> read = KeyReaders().readKey(withEntity, "");
    EXPECT_EQ(expected->keyId(), read->keyId());
    EXPECT_EQ(expected->productName, read->productName);
    EXPECT_EQ(expected->managedBy, read->managedBy);
    ASSERT_EQ(expected->properties().size(), read->properties().size());
    auto expectedProperty = expected->properties().begin();
    for (const KeyProperty& property : read->properties()) {
        EXPECT_EQ(expectedProperty->ns(), property.ns());
        EXPECT_EQ(expectedProperty->name(), property.name());
        EXPECT_EQ(expectedProperty->value(), property.value()) << property.name();
        ++expectedProperty;
    }
}

}  // namespace
}  // namespace key
}  // namespace kelmar
