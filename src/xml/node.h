#pragma once
// Light wrappers over the nodes of a libxml2 tree, answering the few questions
// key readers ask: children by name, attributes by name, text content, local
// name and namespace URI. A wrapper holds one non-owning pointer into a tree
// that its Document owns, so it must not outlive that Document. Wrappers are
// made on demand (two wrappers of one node are independent objects) and
// handed out as shared pointers.
//
// Names are compared exactly; an empty namespace argument means "any
// namespace".
//
//   Node                abstract base; every question answers "nothing"
//   ├── Content         nodes with text content
//   │   ├── Text
//   │   └── Comment
//   └── Structure       nodes with a name and a namespace
//       └── Element

#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>

namespace kelmar {
namespace xml {

class Node;
using NodeList = std::vector<std::shared_ptr<Node>>;

// One attribute: namespace URI (empty when it has none), local name, value.
struct Attribute {
    std::string ns;
    std::string name;
    std::string value;
};
using AttributeList = std::vector<Attribute>;

// Throws the std::logic_error Node::init gives for a node that is not an
// element, text or comment. For readers that walk a tree without wrappers.
void requireKnownKind(xmlNodePtr node);

// The text content of a node as Content::content() reads it.
std::string nodeContent(xmlNodePtr node);

class Node {
  public:
    // Wraps `node` by its type: element, text or comment; a null pointer gives
    // an empty pointer. Any other type (CDATA, processing instruction, entity
    // reference, ...) throws std::logic_error "Node::init(): unknown type N".
    static std::shared_ptr<Node> init(xmlNodePtr node);

    explicit Node(xmlNodePtr node) : node_(node) {}
    virtual ~Node() = default;

    virtual NodeList children() const { return {}; }
    // Those of children() for which matches(ns, name) holds.
    virtual NodeList children(const std::string& ns, const std::string& name) const;
    virtual bool matches(const std::string&, const std::string&) const { return false; }
    // Trims text and comments and removes whitespace-only text, in the whole
    // subtree. May free the wrapped node (see Text).
    virtual void normalize() = 0;
    virtual std::string content() const { return {}; }
    virtual std::string comment() const { return {}; }
    virtual std::string ns() const { return {}; }
    virtual std::string name() const { return {}; }
    virtual AttributeList attributes(const std::string&, const std::string&) const { return {}; }

  protected:
    xmlNodePtr node_;
};

class Content : public Node {
  public:
    using Node::Node;
    // The node's text content.
    std::string content() const override;
};

class Text : public Content {
  public:
    using Content::Content;
    // A whitespace-only text node is unlinked from the tree and freed; this
    // wrapper then holds a null pointer and must not be used again. Other
    // text is trimmed.
    void normalize() override;
};

class Comment : public Content {
  public:
    using Content::Content;
    void normalize() override;  // trims the comment text
    std::string comment() const override { return content(); }
};

class Structure : public Node {
  public:
    using Node::Node;
    bool matches(const std::string& ns, const std::string& name) const override;
    std::string ns() const override;    // namespace URI, empty when none
    std::string name() const override;  // local name
};

class Element : public Structure {
  public:
    using Structure::Structure;
    NodeList children() const override;  // every child, in document order
    // As Node::children(ns, name), without wrapping the children that do not
    // match: key documents are read by many such lookups.
    NodeList children(const std::string& ns, const std::string& name) const override;
    void normalize() override;  // normalizes every child, in order
    // ns given: the attribute `name` in namespace `ns` (zero or one record).
    // ns empty: every attribute with local name `name`, whatever its namespace.
    AttributeList attributes(const std::string& ns, const std::string& name) const override;
    // Every attribute, in document order.
    AttributeList allAttributes() const;
};

}  // namespace xml
}  // namespace kelmar
