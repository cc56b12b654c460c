#include "key/bl_key_reader.h"

#include <array>
#include <cctype>

#include <boost/optional.hpp>

#include "key/base64.h"
#include "key/bl_key_description.h"
#include "key/exceptions.h"
#include "key/integer_rule.h"
#include "key/key_property.h"
#include "key/key_server.h"
#include "xml/node.h"

namespace kelmar {
namespace key {

namespace {

using kelmar::xml::Attribute;
using kelmar::xml::Element;
using kelmar::xml::NodeList;
using NodePtr = std::shared_ptr<kelmar::xml::Node>;

constexpr const char* kFormatWords[] = {"brightloom-2", "brightloom-3"};

// What a property element's attributes say about it.
struct PropertyAttributes {
    boost::optional<std::string> type;
    boost::optional<std::string> encoding;
};

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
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

bool isAllowedAttribute(const Attribute& attribute, const std::string& ns) {
    if (attribute.ns != ns) {
        return false;
    }
    if (attribute.name == "hidden") {
        return attribute.value == "true" || attribute.value == "false";
    }
    return attribute.name == "type" || attribute.name == "encoding";
}

PropertyAttributes readAttributes(const Element& element, const std::string& ns) {
    PropertyAttributes result;
    for (const Attribute& attribute : element.allAttributes()) {
        if (!isAllowedAttribute(attribute, ns)) {
            throw BLKeyReader::ExBadProperty("Bad attribute: " + attribute.ns + "@" +
                                             attribute.name + "=" + quoted(attribute.value));
        }
        if (attribute.name == "type") {
            result.type = attribute.value;
        } else if (attribute.name == "encoding") {
            result.encoding = attribute.value;
        }
    }
    return result;
}

bool isKnownType(const std::string& type) {
    return type == "integer" || type == "string" || type == "binary" || type == "boolean" ||
           type == "date";
}

bool isText(const NodePtr& node) {
    return std::dynamic_pointer_cast<kelmar::xml::Text>(node) != nullptr;
}

std::string propertyText(const Element& element) {
    NodeList children = element.children();
    if (children.empty()) {
        return "";
    }
    if (children.size() > 1) {
        throw BLKeyReader::ExBadProperty("multiple child properties");
    }
    if (!isText(children.front())) {
        throw BLKeyReader::ExBadProperty("child node is not a text");
    }
    return children.front()->content();
}

std::string binaryBytes(const Element& element) {
    NodeList children = element.children();
    if (children.size() != 1 || !isText(children.front())) {
        return "";
    }
    std::string text = children.front()->content();
    return text.empty() ? "" : decodeBase64(text);
}

bool parseBoolean(const std::string& text) {
    if (text != "true" && text != "false") {
        throw BLKeyReader::ExBadProperty("Bad boolean value " + quoted(text));
    }
    return text == "true";
}

PropertyValue typedValue(const Element& element, const std::string& type) {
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

// The comment that describes the root child at `index`: the comment right
// before it, if any.
std::string commentBefore(const NodeList& children, std::size_t index) {
    return index == 0 ? "" : children[index - 1]->comment();
}

// The property the root child at `index` declares, or none when it is not a
// property element.
boost::optional<KeyProperty> buildProperty(const NodeList& children, std::size_t index,
                                           const std::string& ns) {
    auto element = std::dynamic_pointer_cast<Element>(children[index]);
    if (!element) {
        return boost::none;
    }
    const PropertyAttributes attributes = readAttributes(*element, ns);
    if (!attributes.type || !isKnownType(*attributes.type)) {
        return boost::none;
    }
    if (*attributes.type == "binary" && attributes.encoding.value_or("") != "base64") {
        throw BLKeyReader::ExBadProperty("binary must be base64-encoded");
    }
    const std::string propertyNs = element->ns() == ns ? kCoreNamespace : element->ns();
    return KeyProperty(propertyNs, element->name(), typedValue(*element, *attributes.type),
                       commentBefore(children, index));
}

void addProperties(BLKey& key, const NodePtr& root) {
    key.clearProperties();
    const NodeList children = root->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        try {
            if (boost::optional<KeyProperty> property =
                    buildProperty(children, i, key.documentNamespace)) {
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
    try {
        field = key.getProperty(kCoreNamespace, name).get<T>();
    } catch (const Key::ExNoProperty&) {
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
    key->document = std::make_unique<kelmar::xml::Document>(data, true);
    NodePtr root = key->document->root();
    if (!root) {
        throw ExKeyNotValid("not an BrightLoom v2 key");
    }
    root->normalize();
    key->documentNamespace = documentNamespaceOf(root);
    addProperties(*key, root);
    fillFields(*key);
    readDescription(*key, root, key->documentNamespace);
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
