#include "key/bl_key_description.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "key/exceptions.h"

namespace kelmar {
namespace key {

namespace {

// The description is read from libxml2's nodes directly, as the properties
// are: a wrapper object and a list per lookup cost every typed-property key
// more than reading it. The checks are the wrappers' own: every child looked
// at must be an element, text or comment (requireKnownKind), names and
// namespaces compare exactly.

std::string_view viewOf(const xmlChar* text) {
    return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text))
                           : std::string_view();
}

std::string_view namespaceOf(xmlNodePtr node) {
    return node->ns != nullptr ? viewOf(node->ns->href) : std::string_view();
}

// Children called `name` in exactly namespace `ns`: a document without a
// namespace of its own must not pick up description elements of a foreign one.
std::vector<xmlNodePtr> childrenInNamespace(xmlNodePtr parent, std::string_view ns,
                                            std::string_view name) {
    std::vector<xmlNodePtr> result;
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        kelmar::xml::requireKnownKind(child);
        if (child->type == XML_ELEMENT_NODE && viewOf(child->name) == name &&
            namespaceOf(child) == ns) {
            result.push_back(child);
        }
    }
    return result;
}

std::vector<xmlNodePtr> descriptionChildren(xmlNodePtr root, std::string_view ns,
                                            std::string_view name) {
    std::vector<xmlNodePtr> result;
    for (xmlNodePtr description : childrenInNamespace(root, ns, "description")) {
        for (xmlNodePtr child : childrenInNamespace(description, ns, name)) {
            result.push_back(child);
        }
    }
    return result;
}

std::string descriptiveText(xmlNodePtr element) {
    std::size_t count = 0;
    xmlNodePtr first = nullptr;
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
        kelmar::xml::requireKnownKind(child);
        if (count++ == 0) {
            first = child;
        }
    }
    if (count > 1) {
        throw ExKeyNotValid("Bad description element " + std::string(viewOf(element->name)));
    }
    if (count == 0) {
        return "";
    }
    // A lone comment or element says nothing readable; it reads as empty.
    return first->type == XML_TEXT_NODE ? kelmar::xml::nodeContent(first) : "";
}

// The first child element called `name`, in any namespace.
std::string firstChildText(xmlNodePtr parent, std::string_view name) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        kelmar::xml::requireKnownKind(child);
    }
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && viewOf(child->name) == name) {
            return descriptiveText(child);
        }
    }
    return "";
}

// The value attribute, in any namespace; there must be exactly one.
int describedValue(xmlNodePtr property) {
    xmlAttrPtr found = nullptr;
    std::size_t count = 0;
    for (xmlAttrPtr attribute = property->properties; attribute != nullptr;
         attribute = attribute->next) {
        if (viewOf(attribute->name) == "value") {
            found = attribute;
            ++count;
        }
    }
    if (count != 1) {
        throw ExKeyNotValid("Bad property/value");
    }
    const std::string text = kelmar::xml::nodeContent(found->children);
    try {
        return boost::lexical_cast<std::int32_t>(text);
    } catch (const boost::bad_lexical_cast&) {
        throw ExKeyNotValid("Property value is not a number: " + text);
    }
}

void readKeyType(Key& key, xmlNodePtr root, std::string_view ns) {
    const std::vector<xmlNodePtr> keyTypes = descriptionChildren(root, ns, "keytype");
    if (keyTypes.size() != 1) {
        throw ExKeyNotValid("No description/keytype node");
    }
    key.keyType = descriptiveText(keyTypes.front());
}

void readFeatures(Key& key, xmlNodePtr root, std::string_view ns) {
    for (xmlNodePtr feature : descriptionChildren(root, ns, "feature")) {
        key.features.push_back(descriptiveText(feature));
    }
}

void readPropertyDescriptions(Key& key, xmlNodePtr root, std::string_view ns) {
    for (xmlNodePtr property : descriptionChildren(root, ns, "property")) {
        const int value = describedValue(property);
        std::string text = descriptiveText(property);
        key.propertyDescriptions.emplace_back(std::move(text), value);
    }
}

void readVersions(Key& key, xmlNodePtr root, std::string_view ns) {
    for (xmlNodePtr versions : childrenInNamespace(root, ns, "versions")) {
        std::string product = firstChildText(versions, "product");
        std::string from = firstChildText(versions, "from");
        key.versions.emplace_back(std::move(product), std::move(from));
    }
}

}  // namespace

void readDescription(Key& key, xmlNodePtr root, const std::string& ns) {
    readKeyType(key, root, ns);
    readFeatures(key, root, ns);
    readPropertyDescriptions(key, root, ns);
    readVersions(key, root, ns);
}

}  // namespace key
}  // namespace kelmar
