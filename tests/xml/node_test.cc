/*
 * Tests the node wrappers over a parsed document. Children become Element, Text or Comment objects
 * in document order, and other libxml2 node types throw logic_error when listed. Each kind answers
 * name, namespace, content, comment and lookup questions, with empty answers where a question does
 * not apply. Lookups by namespace and name treat an empty namespace as any, and normalize trims
 * text and comments and drops blank text.
 */
#include "xml/node.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/parser_error.h"

namespace kelmar {
namespace xml {
namespace {

// What a node is, as the readers tell it: the wrapper class it got.
std::string kindOf(const std::shared_ptr<Node>& node) {
    // Element is tried first, and a wrapper of none of the three classes reads as "other".
    if (std::dynamic_pointer_cast<Element>(node)) {
        return "element";
    }
    if (std::dynamic_pointer_cast<Text>(node)) {
        return "text";
    }
    if (std::dynamic_pointer_cast<Comment>(node)) {
        return "comment";
    }
    return "other";
}

TEST(NodeTest, InitOfNullIsEmpty) {
    // A null libxml2 node gives an empty pointer rather than an exception.
    EXPECT_EQ(nullptr, Node::init(nullptr));
}

TEST(NodeTest, ChildrenAreWrappedByTypeInDocumentOrder) {
    Document document("<a>one<b/><!--two--></a>", true);
    const NodeList children = document.root()->children();
    ASSERT_EQ(3u, children.size());
    EXPECT_EQ("text", kindOf(children[0]));
    EXPECT_EQ("element", kindOf(children[1]));
    EXPECT_EQ("comment", kindOf(children[2]));
}

TEST(NodeTest, UnsupportedChildTypesAreLogicErrors) {
    // The number in each message is the node's libxml2 type: a CDATA section, an entity reference
    // and a processing instruction, in that order.
    const struct {
        const char* data;
        const char* message;
    } cases[] = {
        {"<a><![CDATA[x]]></a>", "Node::init(): unknown type 4"},
        {"<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", "Node::init(): unknown type 5"},
        {"<a><?pi data?></a>", "Node::init(): unknown type 7"},
    };
    for (const auto& c : cases) {
        Document document(c.data, true);
        try {
            // children() must throw while wrapping the unsupported child, so reaching ADD_FAILURE
            // means it listed the child instead.
            document.root()->children();
            ADD_FAILURE() << c.data;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(c.message, error.what());
        }
    }
}

TEST(NodeTest, QuestionsEachKindAnswers) {
    // The root's name is its local part "a" without the prefix, ns is the URI bound to p, and
    // content and comment are empty for an element.
    Document document("<p:a xmlns:p=\"urn:p\">text<!--note--></p:a>", true);
    const std::shared_ptr<Node> root = document.root();
    EXPECT_EQ("a", root->name());
    EXPECT_EQ("urn:p", root->ns());
    EXPECT_EQ("", root->content());
    EXPECT_EQ("", root->comment());

    const NodeList children = root->children();
    const std::shared_ptr<Node>& text = children.at(0);
    EXPECT_EQ("text", text->content());
    EXPECT_EQ("", text->comment());
    EXPECT_EQ("", text->name());
    EXPECT_EQ("", text->ns());
    EXPECT_TRUE(text->children().empty());
    // A text node matches nothing, not even an empty namespace with an empty name, and has no
    // attributes.
    EXPECT_FALSE(text->matches("", ""));
    EXPECT_TRUE(text->attributes("", "x").empty());

    const std::shared_ptr<Node>& comment = children.at(1);
    // For a comment, content and comment return the same text, with the delimiters left out.
    EXPECT_EQ("note", comment->content());
    EXPECT_EQ("note", comment->comment());
}

TEST(NodeTest, ChildrenByNamespaceAndName) {
    Document document(
        "<r xmlns:x=\"urn:x\" xmlns:y=\"urn:y\"><key/><x:key/><y:key/><KEY/><x:other/></r>", true);
    const std::shared_ptr<Node> root = document.root();
    const struct {
        const char* ns;
        const char* name;
        std::size_t count;
    } cases[] = {
        {"", "key", 3},                         // any namespace, also none
        {"urn:x", "key", 1},                    // exactly that namespace
        {"urn:z", "key", 0},   {"", "Key", 0},  // names are case-sensitive
        {"urn:x", "other", 1},
    };
    // An empty namespace matches elements in any namespace or none, while a given one must equal
    // the URI exactly. The prefix written in the document plays no part, and names are compared
    // case by case.
    for (const auto& c : cases) {
        EXPECT_EQ(c.count, root->children(c.ns, c.name).size()) << c.ns << " " << c.name;
    }
    // The match reports its namespace URI, not the prefix x it was written with.
    EXPECT_EQ("urn:x", root->children("urn:x", "key").at(0)->ns());
}

TEST(NodeTest, AttributesByNamespaceAndName) {
    Document document(
        "<r xmlns:x=\"urn:x\" xmlns:y=\"urn:y\" a=\"1\" x:a=\"2\" y:a=\"3\" b=\"4\" x:c=\"\"/>",
        true);
    const std::shared_ptr<Node> root = document.root();

    // Matches come back in the order the attributes stand: the unprefixed a, then x:a, then y:a.
    const AttributeList anyNamespace = root->attributes("", "a");
    ASSERT_EQ(3u, anyNamespace.size());
    EXPECT_EQ("", anyNamespace[0].ns);
    EXPECT_EQ("1", anyNamespace[0].value);
    EXPECT_EQ("urn:x", anyNamespace[1].ns);
    EXPECT_EQ("2", anyNamespace[1].value);
    EXPECT_EQ("urn:y", anyNamespace[2].ns);

    const AttributeList inY = root->attributes("urn:y", "a");
    ASSERT_EQ(1u, inY.size());
    EXPECT_EQ("urn:y", inY[0].ns);
    EXPECT_EQ("a", inY[0].name);
    EXPECT_EQ("3", inY[0].value);

    // An attribute present with an empty value is still listed, unlike an absent one.
    const AttributeList empty = root->attributes("urn:x", "c");
    ASSERT_EQ(1u, empty.size());
    EXPECT_EQ("", empty[0].value);

    EXPECT_TRUE(root->attributes("urn:z", "a").empty());
    EXPECT_TRUE(root->attributes("", "missing").empty());
}

TEST(NodeTest, ElementWithoutAttributesGivesEmptyLists) {
    Document document("<r/>", true);
    EXPECT_TRUE(document.root()->attributes("", "a").empty());
    EXPECT_TRUE(document.root()->attributes("urn:x", "a").empty());
}

TEST(NodeTest, AllAttributesInDocumentOrder) {
    // The namespace declaration is not listed among the attributes, and the predefined entity in
    // x:a's value is replaced, so it reads as "&2".
    Document document("<r xmlns:x=\"urn:x\" z=\"1\" x:a=\"&amp;2\" m=\"3\"/>", true);
    const auto root = std::dynamic_pointer_cast<Element>(document.root());
    ASSERT_TRUE(root);
    const AttributeList all = root->allAttributes();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("z", all[0].name);
    EXPECT_EQ("a", all[1].name);
    EXPECT_EQ("urn:x", all[1].ns);
    EXPECT_EQ("&2", all[1].value);
    EXPECT_EQ("m", all[2].name);
}

TEST(NodeTest, NormalizeTrimsTextAndCommentsAndDropsBlankText) {
    // The document is parsed with blanks kept, so the whitespace-only text inside c survives until
    // normalize removes it.
    Document document("<r>  a b  <c>\n\t</c><!--  note  --><d> x </d></r>", false);
    const std::shared_ptr<Node> root = document.root();
    root->normalize();
    const NodeList children = root->children();
    // Four children remain: the leading text is trimmed to "a b" but kept, and c stays as an
    // element with its blank text removed.
    ASSERT_EQ(4u, children.size());
    EXPECT_EQ("a b", children[0]->content());
    EXPECT_TRUE(children[1]->children().empty());  // the blank text is gone
    EXPECT_EQ("note", children[2]->comment());
    EXPECT_EQ("x", children[3]->children().at(0)->content());
}

}  // namespace
}  // namespace xml
}  // namespace kelmar
