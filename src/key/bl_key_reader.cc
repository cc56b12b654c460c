#include "key/bl_key_reader.h"

#include <array>
#include <cctype>
#include <string_view>

#include <boost/optional.hpp>

#include "key/base64.h"
#include "key/bl_key_description.h"
#include "key/exceptions.h"
#include "key/integer_rule.h"
#include "key/key_property.h"
#include "key/key_server.h"
#include "runtime/visible_text.h"
#include "xml/document.h"
#include "xml/node.h"

namespace kelmar {
namespace key {

namespace {

using kelmar::xml::Attribute;
using NodePtr = std::shared_ptr<kelmar::xml::Node>;

constexpr const char* kFormatWords[] = {"brightloom-2", "brightloom-3"};

// What a property element's attributes say about it.
struct PropertyAttributes {
    boost::optional<std::string> type;
    boost::optional<std::string> encoding;
};

// Text from the document in a message, with anything that could act on a
// terminal escaped.
std::string quoted(const std::string& text) {
    return "\"" + RunTime::visibleText(text) + "\"";
}

bool isFormatWord(const std::string& value) {
    for (const char* word : kFormatWords) {
        if (value == word) {
            return true;
        }
    }
    return false;
}

// The namespace of the last format attribute with a known word.
std::string documentNamespaceOf(const NodePtr& root) {
    boost::optional<std::string> ns;
    for (const Attribute& attribute : root->attributes("", "format")) {
        if (isFormatWord(attribute.value)) {
            ns = attribute.ns;
        }
    }
    if (!ns) {
        throw ExKeyNotValid("not an BrightLoom v2 key");
    }
    return *ns;
}

// The property elements are read from libxml2's nodes directly: a repository
// reads thousands of these documents, and a wrapper object per node and
// attribute cost more than the parse. The tree is normalized by then, so
// every node in it is an element, a text or a comment.

std::string toText(const xmlChar* value) {
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

// The text of a name or namespace, empty when there is none.
std::string_view viewOf(const xmlChar* text) {
    return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text))
                           : std::string_view();
}

std::string_view namespaceViewOf(const xmlNs* ns) {
    return ns != nullptr ? viewOf(ns->href) : std::string_view();
}

// As the wrappers record an attribute: the value is the text of its first
// child, as the document wrote it.
std::string attributeValue(xmlAttrPtr attribute) {
    return kelmar::xml::nodeContent(attribute->children);
}

BLKeyReader::ExBadProperty badAttribute(xmlAttrPtr attribute) {
    return BLKeyReader::ExBadProperty(
        "Bad attribute: " + std::string(namespaceViewOf(attribute->ns)) + "@" +
        std::string(viewOf(attribute->name)) + "=" + quoted(attributeValue(attribute)));
}

// The attributes are checked where libxml2 keeps them; only the values the
// property needs are copied out.
PropertyAttributes readAttributes(xmlNodePtr element, const std::string& ns) {
    PropertyAttributes result;
    for (xmlAttrPtr node = element->properties; node != nullptr; node = node->next) {
        if (namespaceViewOf(node->ns) != ns) {
            throw badAttribute(node);
        }
        const std::string_view name = viewOf(node->name);
        if (name == "hidden") {
            const std::string value = attributeValue(node);
            if (value != "true" && value != "false") {
                throw badAttribute(node);
            }
        } else if (name == "type") {
            result.type = attributeValue(node);
        } else if (name == "encoding") {
            result.encoding = attributeValue(node);
        } else {
            throw badAttribute(node);
        }
    }
    return result;
}

bool isKnownType(std::string_view type) {
    return type == "integer" || type == "string" || type == "binary" || type == "boolean" ||
           type == "date";
}

// The only child of `element`, or null; `*count` receives how many children
// it has, counted up to two.
xmlNodePtr onlyChildOf(xmlNodePtr element, std::size_t* count) {
    xmlNodePtr first = element->children;
    *count = first == nullptr ? 0 : (first->next == nullptr ? 1 : 2);
    return *count == 1 ? first : nullptr;
}

std::string propertyText(xmlNodePtr element) {
    std::size_t count = 0;
    const xmlNodePtr child = onlyChildOf(element, &count);
    if (count == 0) {
        return "";
    }
    if (count > 1) {
        throw BLKeyReader::ExBadProperty("multiple child properties");
    }
    if (child->type != XML_TEXT_NODE) {
        throw BLKeyReader::ExBadProperty("child node is not a text");
    }
    return kelmar::xml::nodeContent(child);
}

std::string binaryBytes(xmlNodePtr element) {
    std::size_t count = 0;
    const xmlNodePtr child = onlyChildOf(element, &count);
    if (count != 1 || child->type != XML_TEXT_NODE) {
        return "";
    }
    std::string text = kelmar::xml::nodeContent(child);
    return text.empty() ? "" : decodeBase64(text);
}

bool parseBoolean(const std::string& text) {
    if (text != "true" && text != "false") {
        throw BLKeyReader::ExBadProperty("Bad boolean value " + quoted(text));
    }
    return text == "true";
}

PropertyValue typedValue(xmlNodePtr element, std::string_view type) {
    if (type == "binary") {
        return PropertyValue(binaryBytes(element));
    }
    const std::string text = propertyText(element);
    if (type == "integer") {
        return PropertyValue(parseInteger(text));
    }
    if (type == "boolean") {
        return PropertyValue(parseBoolean(text));
    }
    if (type == "date") {
        return PropertyValue(BLKeyReader::parseDate(text));
    }
    return PropertyValue(text);
}

// The comment that describes a root child: the comment right before it, if
// any.
std::string commentBefore(xmlNodePtr node) {
    const xmlNodePtr previous = node->prev;
    return previous != nullptr && previous->type == XML_COMMENT_NODE
               ? kelmar::xml::nodeContent(previous)
               : "";
}

// The property a root child declares, or none when it is not a property
// element.
boost::optional<KeyProperty> buildProperty(xmlNodePtr node, const std::string& ns) {
    if (node->type != XML_ELEMENT_NODE) {
        return boost::none;
    }
    const PropertyAttributes attributes = readAttributes(node, ns);
    if (!attributes.type || !isKnownType(*attributes.type)) {
        return boost::none;
    }
    if (*attributes.type == "binary" && attributes.encoding.value_or("") != "base64") {
        throw BLKeyReader::ExBadProperty("binary must be base64-encoded");
    }
    const std::string_view elementNs = namespaceViewOf(node->ns);
    std::string propertyNs = elementNs == ns ? std::string(kCoreNamespace) : std::string(elementNs);
    PropertyValue value = typedValue(node, *attributes.type);
    return KeyProperty(std::move(propertyNs), toText(node->name), std::move(value),
                       commentBefore(node));
}

void addProperties(BLKey& key, xmlNodePtr root) {
    key.clearProperties();
    // Most root children are property elements; room for all of them spares
    // the records' moves as the vector grows.
    std::size_t elements = 0;
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        elements += child->type == XML_ELEMENT_NODE ? 1 : 0;
    }
    key.reserveProperties(elements);
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        try {
            if (boost::optional<KeyProperty> property =
                    buildProperty(child, key.documentNamespace)) {
                key.addProperty(std::move(*property));
            }
        } catch (const BLKeyReader::ExBadProperty&) {
            // The format defines that one unreadable property does not spoil
            // the key; it is simply not there.
        }
    }
}

// The value of an optional property; only its absence counts as optional, a
// value of the wrong kind is BadCast.
template <typename T>
void fillOptional(const Key& key, const std::string& name, T& field) {
    if (const KeyProperty* property = key.findProperty(kCoreNamespace, name)) {
        field = property->get<T>();
    }
}

const std::string& requiredString(const Key& key, const std::string& name) {
    return key.getProperty(kCoreNamespace, name).get<std::string>();
}

void fillFields(BLKey& key) {
    key.productName = requiredString(key, "product");
    key.serverUrl = kDefaultKeyServerUrl;
    key.updateDate = Date(boost::date_time::pos_infin);
    key.updateTicket.clear();
    key.keyNumber = requiredString(key, "key-number");
    key.keyVersion = requiredString(key, "key-version");
    fillOptional(key, "license-server-url", key.serverUrl);
    fillOptional(key, "update-date", key.updateDate);
    fillOptional(key, "update-ticket", key.updateTicket);
    fillOptional(key, "managed-by", key.managedBy);
    fillOptional(key, "multiple", key.multiple);
}

bool allDigits(const std::string& text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !text.empty();
}

// Splits "YYYY-MM-DD" into its three numbers; none when the text has
// another shape. Month and day take two digits, as the date input facet
// "%Y-%m-%d" reads them; unlike the facet, nothing may follow the day.
boost::optional<std::array<int, 3>> dateParts(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return boost::none;
    }
    const std::string year = text.substr(0, 4);
    const std::string month = text.substr(5, 2);
    const std::string day = text.substr(8, 2);
    if (!allDigits(year) || !allDigits(month) || !allDigits(day)) {
        return boost::none;
    }
    return std::array<int, 3>{std::stoi(year), std::stoi(month), std::stoi(day)};
}

}  // namespace

bool BLKeyReader::canRead(const std::string& data) const {
    for (const char* word : kFormatWords) {
        if (data.find(std::string("format=\"") + word + "\"") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<Key> BLKeyReader::read(const std::string& data, const std::string& origin) const {
    auto key = std::make_shared<BLKey>();
    key->serverUrl = kDefaultKeyServerUrl;
    key->rawData = data;
    // The document is needed only while the key is read; a repository of
    // thousands of keys would otherwise hold every parsed tree to the end.
    const kelmar::xml::Document document(data, true);
    NodePtr root = document.root();
    if (!root) {
        throw ExKeyNotValid("not an BrightLoom v2 key");
    }
    root->normalize();
    key->documentNamespace = documentNamespaceOf(root);
    addProperties(*key, document.rootElement());
    fillFields(*key);
    readDescription(*key, document.rootElement(), key->documentNamespace);
    key->origin = origin;
    return key;
}

Date BLKeyReader::parseDate(const std::string& text) {
    if (text == "instant") {
        return Date(boost::date_time::neg_infin);
    }
    if (text == "never") {
        return Date(boost::date_time::pos_infin);
    }
    boost::optional<std::array<int, 3>> parts = dateParts(text);
    if (!parts) {
        throw ExBadProperty("Bad date value " + quoted(text));
    }
    try {
        return Date((*parts)[0], (*parts)[1], (*parts)[2]);
    } catch (const std::out_of_range&) {
        // Year, month or day out of range, or a day the month does not have.
        throw ExBadProperty("Bad date value " + quoted(text));
    }
}

}  // namespace key
}  // namespace kelmar
