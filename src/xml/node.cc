#include "xml/node.h"

#include <cstring>
#include <stdexcept>

#include "xml/trim.h"

namespace kelmar {
namespace xml {

namespace {

std::string toString(const xmlChar* text) {
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

const xmlChar* toXml(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// The text content of a node, including that of an entity reference.
std::string contentOf(xmlNodePtr node) {
    if (node == nullptr) {
        return {};
    }
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = toString(content);
    xmlFree(content);
    return text;
}

// An attribute of the element itself. The value is the text of its first
// child, as the document wrote it.
Attribute attributeRecord(xmlAttrPtr attribute) {
    return Attribute{attribute->ns != nullptr ? toString(attribute->ns->href) : std::string(),
                     toString(attribute->name), nodeContent(attribute->children)};
}

bool elementMatches(xmlNodePtr node, const std::string& ns, const std::string& name) {
    if (std::strcmp(reinterpret_cast<const char*>(node->name), name.c_str()) != 0 ||
        name.size() != std::strlen(reinterpret_cast<const char*>(node->name))) {
        return false;
    }
    if (ns.empty()) {
        return true;
    }
    const char* href = node->ns != nullptr && node->ns->href != nullptr
                           ? reinterpret_cast<const char*>(node->ns->href)
                           : "";
    return ns.size() == std::strlen(href) && std::strcmp(href, ns.c_str()) == 0;
}

}  // namespace

// Elements, text and comments are the only kinds of node the wrappers know.
void requireKnownKind(xmlNodePtr node) {
    if (node->type != XML_ELEMENT_NODE && node->type != XML_TEXT_NODE &&
        node->type != XML_COMMENT_NODE) {
        throw std::logic_error("Node::init(): unknown type " +
                               std::to_string(static_cast<int>(node->type)));
    }
}

std::string nodeContent(xmlNodePtr node) {
    // A text or comment node holds its text itself; only other kinds need
    // libxml2 to gather it (and a copy to free).
    if (node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_COMMENT_NODE)) {
        return toString(node->content);
    }
    return contentOf(node);
}

std::shared_ptr<Node> Node::init(xmlNodePtr node) {
    if (node == nullptr) {
        return nullptr;
    }
    requireKnownKind(node);
    switch (node->type) {
        case XML_ELEMENT_NODE:
            return std::make_shared<Element>(node);
        case XML_TEXT_NODE:
            return std::make_shared<Text>(node);
        default:
            return std::make_shared<Comment>(node);
    }
}

NodeList Node::children(const std::string& ns, const std::string& name) const {
    NodeList matching;
    for (const std::shared_ptr<Node>& child : children()) {
        if (child->matches(ns, name)) {
            matching.push_back(child);
        }
    }
    return matching;
}

std::string Content::content() const {
    return nodeContent(node_);
}

namespace {

// Trims the text of a text or comment node in place. Most texts of a key
// document have nothing to trim; they are checked where they are and left
// alone rather than copied out and set again.
void trimContent(xmlNodePtr node) {
    const char* text = node->content != nullptr ? reinterpret_cast<const char*>(node->content) : "";
    const std::size_t size = std::strlen(text);
    std::size_t begin = 0;
    std::size_t end = 0;
    trimBounds(text, size, &begin, &end);
    if (begin == 0 && end == size) {
        return;
    }
    const std::string trimmed(text + begin, end - begin);
    xmlNodeSetContent(node, toXml(trimmed));
}

}  // namespace

void Text::normalize() {
    if (xmlIsBlankNode(node_)) {
        xmlUnlinkNode(node_);
        xmlFreeNode(node_);
        node_ = nullptr;
        return;
    }
    trimContent(node_);
}

void Comment::normalize() {
    trimContent(node_);
}

bool Structure::matches(const std::string& ns, const std::string& name) const {
    return (ns.empty() || ns == this->ns()) && name == this->name();
}

std::string Structure::ns() const {
    return node_->ns != nullptr ? toString(node_->ns->href) : std::string();
}

std::string Structure::name() const {
    return toString(node_->name);
}

NodeList Element::children() const {
    NodeList list;
    for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
        list.push_back(Node::init(child));
    }
    return list;
}

NodeList Element::children(const std::string& ns, const std::string& name) const {
    NodeList matching;
    for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
        requireKnownKind(child);
        if (child->type == XML_ELEMENT_NODE && elementMatches(child, ns, name)) {
            matching.push_back(std::make_shared<Element>(child));
        }
    }
    return matching;
}

void Element::normalize() {
    // An unknown kind of child fails before anything has changed.
    for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
        requireKnownKind(child);
    }
    // The next child is taken first: normalizing a blank text child unlinks it.
    xmlNodePtr next = nullptr;
    for (xmlNodePtr child = node_->children; child != nullptr; child = next) {
        next = child->next;
        if (child->type == XML_ELEMENT_NODE) {
            Element(child).normalize();
        } else if (child->type == XML_TEXT_NODE) {
            Text(child).normalize();
        } else {
            Comment(child).normalize();
        }
    }
}

AttributeList Element::attributes(const std::string& ns, const std::string& name) const {
    AttributeList list;
    if (!ns.empty()) {
        xmlAttrPtr found = xmlHasNsProp(node_, toXml(name), toXml(ns));
        if (found == nullptr) {
            return list;
        }
        // A default from the document's DTD comes back as a declaration, not
        // an attribute node; it has no namespace field and no child text.
        if (found->type == XML_ATTRIBUTE_NODE) {
            list.push_back(attributeRecord(found));
        } else {
            list.push_back(Attribute{ns, name, std::string()});
        }
        return list;
    }
    for (const Attribute& attribute : allAttributes()) {
        if (attribute.name == name) {
            list.push_back(attribute);
        }
    }
    return list;
}

AttributeList Element::allAttributes() const {
    AttributeList list;
    for (xmlAttrPtr attribute = node_->properties; attribute != nullptr;
         attribute = attribute->next) {
        list.push_back(attributeRecord(attribute));
    }
    return list;
}

}  // namespace xml
}  // namespace kelmar
