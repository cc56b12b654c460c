// Entity references stay references in the tree, and every read of an
// attribute or a text through libxml2 expands them afresh. A document whose
// references together would expand to more than a few times its own size is
// refused when it is parsed; ordinary uses of entities read as they did.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "xml/document.h"
#include "xml/node.h"
#include "xml/parser_error.h"

namespace kelmar {
namespace xml {
namespace {

const char kRefusal[] =
    "Parser Error: entity references expand to more than 4 times the size of the document";

std::string repeat(const std::string& text, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// `count` attributes a0, a1, ... each with `value`, as they stand in a tag.
std::string attributes(const std::string& value, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += " a" + std::to_string(i) + "=\"" + value + "\"";
    }
    return result;
}

std::string withSubset(const std::string& declarations, const std::string& root) {
    return "<!DOCTYPE r [" + declarations + "]>" + root;
}

std::string entity(const std::string& name, const std::string& text) {
    return "<!ENTITY " + name + " \"" + text + "\">";
}

// "parsed", or the text of the ParserError the document is refused with.
std::string parseOutcome(const std::string& data) {
    try {
        Document document(data, true);
    } catch (const ParserError& error) {
        return error.what();
    }
    return "parsed";
}

struct RefusedCase {
    const char* label;
    std::string data;
};

// Each document is a few kilobytes whose references would expand to hundreds
// of kilobytes or more, on every read.
TEST(EntityExpansionTest, DocumentsWhoseReferencesExpandFarBeyondTheirSizeAreRefused) {
    const std::string big = entity("e", std::string(1000, 'x'));
    const RefusedCase cases[] = {
        {"one entity in every attribute of the root",
         withSubset(big, "<r" + attributes("&e;", 200) + "/>")},
        {"one entity in an attribute of many elements",
         withSubset(big, "<r>" + repeat("<b a=\"&e;\"/>", 200) + "</r>")},
        {"one entity after text in every attribute",
         withSubset(big, "<r" + attributes("t&e;", 200) + "/>")},
        {"one entity in text, many times", withSubset(big, "<r>" + repeat("&e;", 200) + "</r>")},
        {"an entity holding markup, in text many times",
         withSubset(entity("e", "<b>" + std::string(1000, 'x') + "</b>"),
                    "<r>" + repeat("&e;", 200) + "</r>")},
        {"nested entities, each four of the one before",
         withSubset(entity("e0", std::string(100, 'x')) + entity("e1", repeat("&e0;", 4)) +
                        entity("e2", repeat("&e1;", 4)),
                    "<r" + attributes("&e2;", 20) + "/>")},
        {"an entity declared by a parameter entity",
         withSubset("<!ENTITY % d '" + big + "'>%d;", "<r" + attributes("&e;", 200) + "/>")},
    };
    for (const RefusedCase& c : cases) {
        EXPECT_EQ(kRefusal, parseOutcome(c.data)) << c.label;
        EXPECT_THROW(Document(c.data, true), kelmar::key::ExKeyNotValid) << c.label;
    }
}

// `uses` references to a 100-byte entity in attributes, padded with a
// comment to `size` bytes.
std::string documentOfSize(std::size_t size, std::size_t uses) {
    const std::string head =
        withSubset(entity("e", std::string(100, 'x')), "<r" + attributes("&e;", uses) + "/>");
    const std::string empty = head + "<!---->";
    return head + "<!--" + std::string(size - empty.size(), ' ') + "-->";
}

TEST(EntityExpansionTest, TheBoundIsFourTimesTheDocument) {
    // 40 uses of 100 bytes expand to 4,000: allowed in 1,000 bytes, not in 999.
    const std::string atBound = documentOfSize(1000, 40);
    ASSERT_EQ(1000u, atBound.size());
    EXPECT_EQ("parsed", parseOutcome(atBound));
    const std::string pastBound = documentOfSize(999, 40);
    ASSERT_EQ(999u, pastBound.size());
    EXPECT_EQ(kRefusal, parseOutcome(pastBound));
}

// libxml2 itself refuses some entity tricks while parsing; those keep its
// own message.
TEST(EntityExpansionTest, LoopsAndForbiddenReferencesKeepLibxmlMessages) {
    const struct {
        const char* label;
        std::string data;
        const char* message;
    } cases[] = {
        {"entities referring to each other",
         withSubset(entity("a", "&b;") + entity("b", "&a;"), "<r x=\"&a;\"/>"),
         "Parser error in memory:1: Detected an entity reference loop\n"},
        {"nested entities, each ten of the one before",
         withSubset(entity("e0", std::string(100, 'x')) + entity("e1", repeat("&e0;", 10)) +
                        entity("e2", repeat("&e1;", 10)),
                    "<r a=\"&e2;\"/>"),
         "Parser error in memory:1: Detected an entity reference loop\n"},
        {"parameter entity inside a declaration",
         withSubset("<!ENTITY % p 'x'>" + entity("e", "%p;"), "<r/>"),
         "Parser error in memory:1: PEReferences forbidden in internal subset\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message, parseOutcome(c.data)) << c.label;
    }
}

// The values ordinary documents give, entities or not, are what they were.
TEST(EntityExpansionTest, OrdinaryUsesReadAsBefore) {
    const std::string subset = entity("e", "value") + entity("outer", "[&e;]");
    Document document(withSubset(subset,
                                 "<r a=\"&e;\" b=\"x&e;\" c=\"&outer;\" d=\"&amp;&lt;\" "
                                 "f=\"&#65;&#x42;\" g=\"" +
                                     repeat("&amp;", 5000) + "\"/>"),
                      true);
    const auto root = std::dynamic_pointer_cast<Element>(document.root());
    ASSERT_TRUE(root);
    const AttributeList all = root->allAttributes();
    ASSERT_EQ(6u, all.size());
    EXPECT_EQ("value", all[0].value);
    EXPECT_EQ("x", all[1].value);  // the text of the first child only
    EXPECT_EQ("[value]", all[2].value);
    EXPECT_EQ("&<", all[3].value);
    EXPECT_EQ("AB", all[4].value);
    // Predefined entities are replaced while parsing: no reference is left.
    EXPECT_EQ(std::string(5000, '&'), all[5].value);
}

TEST(EntityExpansionTest, AReferenceInTextIsStillAnUnknownNodeType) {
    Document document(withSubset(entity("e", "v"), "<r>" + repeat("&e;", 3) + "</r>"), true);
    try {
        document.root()->children();
        ADD_FAILURE() << "children() listed an entity reference";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ("Node::init(): unknown type 5", error.what());
    }
}

// Records every resource libxml2 asks its loader for, for the life of one
// test, and lets none be read.
class RecordingLoader {
  public:
    RecordingLoader() : previous_(xmlGetExternalEntityLoader()) {
        requests().clear();
        xmlSetExternalEntityLoader(&RecordingLoader::load);
    }
    ~RecordingLoader() { xmlSetExternalEntityLoader(previous_); }

    static std::vector<std::string>& requests() {
        static std::vector<std::string> urls;
        return urls;
    }

  private:
    static xmlParserInputPtr load(const char* url, const char*, xmlParserCtxtPtr) {
        requests().push_back(url != nullptr ? url : "(null)");
        return nullptr;
    }
    xmlExternalEntityLoader previous_;
};

TEST(EntityExpansionTest, ExternalResourcesAreNeverRequested) {
    const std::string file =
        std::string("file://") + CORVENT_TEST_DATA + "/xml/data/not_well_formed.ent";
    const struct {
        const char* label;
        std::string data;
        const char* outcome;
    } cases[] = {
        {"external subset", "<!DOCTYPE r SYSTEM \"" + file + "\"><r/>", "parsed"},
        {"external entity in text", withSubset("<!ENTITY x SYSTEM \"" + file + "\">", "<r>&x;</r>"),
         "parsed"},
        {"external parameter entity",
         withSubset("<!ENTITY % p SYSTEM \"" + file + "\">%p;", "<r/>"), "parsed"},
        {"external entity in an attribute",
         withSubset("<!ENTITY x SYSTEM \"" + file + "\">", "<r a=\"&x;\"/>"),
         "Parser error in memory:1: Attribute references external entity 'x'\n"},
    };
    RecordingLoader loader;
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome, parseOutcome(c.data)) << c.label;
        EXPECT_EQ(std::vector<std::string>(), RecordingLoader::requests()) << c.label;
    }
}

}  // namespace
}  // namespace xml
}  // namespace kelmar
