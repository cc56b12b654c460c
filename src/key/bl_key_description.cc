#include "key/bl_key_description.h"

#include <cstdint>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "key/exceptions.h"

namespace kelmar {
namespace key {

namespace {

using kelmar::xml::Attribute;
using kelmar::xml::AttributeList;
using kelmar::xml::NodeList;
using NodePtr = std::shared_ptr<kelmar::xml::Node>;

// Children called `name` in exactly namespace `ns`. Node::children treats an
// empty namespace as "any", but a document without a namespace of its own
// must not pick up description elements of a foreign one.
NodeList childrenInNamespace(const NodePtr& parent, const std::string& ns,
                             const std::string& name) {
    NodeList result;
    for (const NodePtr& child : parent->children(ns, name)) {
        if (child->ns() == ns) {
            result.push_back(child);
        }
    }
    return result;
}

NodeList descriptionChildren(const NodePtr& root, const std::string& ns, const std::string& name) {
    NodeList result;
    for (const NodePtr& description : childrenInNamespace(root, ns, "description")) {
        for (const NodePtr& child : childrenInNamespace(description, ns, name)) {
            result.push_back(child);
        }
    }
    return result;
}

std::string descriptiveText(const NodePtr& element) {
    const NodeList children = element->children();
    if (children.size() > 1) {
        throw ExKeyNotValid("Bad description element " + element->name());
    }
    if (children.empty()) {
        return "";
    }
    // A lone comment or element says nothing readable; it reads as empty.
    const bool isText = std::dynamic_pointer_cast<kelmar::xml::Text>(children.front()) != nullptr;
    return isText ? children.front()->content() : "";
}

std::string firstChildText(const NodePtr& parent, const std::string& name) {
    const NodeList children = parent->children("", name);
    return children.empty() ? "" : descriptiveText(children.front());
}

int describedValue(const NodePtr& property) {
    const AttributeList values = property->attributes("", "value");
    if (values.size() != 1) {
        throw ExKeyNotValid("Bad property/value");
    }
    const std::string& text = values.front().value;
    try {
        return boost::lexical_cast<std::int32_t>(text);
    } catch (const boost::bad_lexical_cast&) {
        throw ExKeyNotValid("Property value is not a number: " + text);
    }
}

void readKeyType(Key& key, const NodePtr& root, const std::string& ns) {
    const NodeList keyTypes = descriptionChildren(root, ns, "keytype");
    if (keyTypes.size() != 1) {
        throw ExKeyNotValid("No description/keytype node");
    }
    key.keyType = descriptiveText(keyTypes.front());
}

void readFeatures(Key& key, const NodePtr& root, const std::string& ns) {
    for (const NodePtr& feature : descriptionChildren(root, ns, "feature")) {
        key.features.push_back(descriptiveText(feature));
    }
}

void readPropertyDescriptions(Key& key, const NodePtr& root, const std::string& ns) {
    for (const NodePtr& property : descriptionChildren(root, ns, "property")) {
        const int value = describedValue(property);
        std::string text = descriptiveText(property);
        key.propertyDescriptions.emplace_back(std::move(text), value);
    }
}

void readVersions(Key& key, const NodePtr& root, const std::string& ns) {
    for (const NodePtr& versions : childrenInNamespace(root, ns, "versions")) {
        std::string product = firstChildText(versions, "product");
        std::string from = firstChildText(versions, "from");
        key.versions.emplace_back(std::move(product), std::move(from));
    }
}

}  // namespace

void readDescription(Key& key, const NodePtr& root, const std::string& ns) {
    readKeyType(key, root, ns);
    readFeatures(key, root, ns);
    readPropertyDescriptions(key, root, ns);
    readVersions(key, root, ns);
}

}  // namespace key
}  // namespace kelmar
