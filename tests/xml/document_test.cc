#include "xml/document.h"

#include <string>

#include <gtest/gtest.h>

#include "xml/parser_error.h"

namespace kelmar {
namespace xml {
namespace {

std::string parseError(const std::string& data) {
    try {
        Document document(data, true);
    } catch (const ParserError& error) {
        return error.what();
    }
    return "(parsed)";
}

TEST(DocumentTest, EmptyDataHasNoParserContext) {
    EXPECT_EQ("Parser Error: Cannot create context", parseError(""));
}

TEST(DocumentTest, ParserErrorIsAnInvalidKey) {
    EXPECT_THROW(Document("<a>", true), kelmar::key::ExKeyNotValid);
}

// libxml2's own message follows the URL and line, its line feed included.
struct MalformedCase {
    const char* label;
    std::string data;
    const char* message;
};

TEST(DocumentTest, MalformedDocumentsReportLibxmlMessage) {
    const MalformedCase cases[] = {
        {"truncated", "<root><a>text</a>",
         "Parser error in memory:1: Premature end of data in tag root line 1\n"},
        {"unclosed on line 3", "<root>\n<a>\n</b></root>",
         "Parser error in memory:3: Opening and ending tag mismatch: a line 2 and b\n"},
        {"text only", "just text", "Parser error in memory:1: Start tag expected, '<' not found\n"},
        {"two roots", "<a/><b/>",
         "Parser error in memory:1: Extra content at the end of the document\n"},
        // libxml2 takes a NUL byte for the end of the data.
        {"NUL byte in content", std::string("<a>x\0y</a>", 10),
         "Parser error in memory:1: Premature end of data in tag a line 1\n"},
        {"NUL byte first", std::string("\0<a/>", 5),
         "Parser error in memory:1: Document is empty\n"},
        {"Latin-1 bytes declared UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe9t\xe9</a>",
         "Parser error in memory:1: Input is not proper UTF-8, indicate encoding !\n"
         "Bytes: 0xE9 0x74 0xE9 0x3C\n"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-code\"?><a/>",
         "Parser error in memory:1: Unsupported encoding no-such-code\n"},
        {"undeclared entity", "<a>&nope;</a>",
         "Parser error in memory:1: Entity 'nope' not defined\n"},
    };
    for (const MalformedCase& c : cases) {
        EXPECT_EQ(c.message, parseError(c.data)) << c.label;
    }
}

TEST(DocumentTest, ExcessiveNestingIsAParserErrorNotACrash) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    const std::string message = parseError(deep);
    EXPECT_EQ(0u, message.rfind("Parser error in memory:1: Excessive depth in document: 256", 0))
        << message;
}

TEST(DocumentTest, LatinOneDocumentDeclaringItsEncodingParses) {
    Document document("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>", true);
    EXPECT_EQ("\xc3\xa9", document.root()->children().at(0)->content());
}

TEST(DocumentTest, RootIsTheRootElement) {
    Document document("<?xml version=\"1.0\"?><!-- lead --><top x=\"1\"><in/></top>", true);
    const std::shared_ptr<Node> root = document.root();
    ASSERT_TRUE(root);
    EXPECT_EQ("top", root->name());
}

TEST(DocumentTest, DropBlanksLeavesOutIndentation) {
    const std::string data = "<a>\n  <b/>\n</a>";
    EXPECT_EQ(1u, Document(data, true).root()->children().size());
    EXPECT_EQ(3u, Document(data, false).root()->children().size());
}

// Key documents are outside input: an external entity must never be read. The
// entity names a file that is not well-formed, so reading it would fail the
// parse; the reference is kept as an entity reference node instead.
TEST(DocumentTest, ExternalEntitiesAreNotLoaded) {
    const std::string path = std::string(CORVENT_TEST_DATA) + "/xml/data/not_well_formed.ent";
    const std::string data =
        "<!DOCTYPE a [<!ENTITY leak SYSTEM \"file://" + path + "\">]><a>&leak;</a>";
    Document document(data, true);
    EXPECT_THROW(document.root()->children(), std::logic_error);
}

TEST(DocumentTest, EntityExpansionBombIsRefusedQuickly) {
    std::string data = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    for (int i = 1; i < 12; ++i) {
        std::string previous = "&e" + std::to_string(i - 1) + ";";
        std::string body;
        for (int j = 0; j < 10; ++j) {
            body += previous;
        }
        data += "<!ENTITY e" + std::to_string(i) + " \"" + body + "\">";
    }
    data += "]><a x=\"&e11;\">&e11;</a>";
    // Refused as a whole, whether by libxml2's own check while parsing or by
    // the bound on what the references left in the tree expand to: a tree
    // that kept them would cost billions of bytes at the first read.
    EXPECT_THROW(Document(data, true), ParserError);
}

}  // namespace
}  // namespace xml
}  // namespace kelmar
