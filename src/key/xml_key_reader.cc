#include "key/xml_key_reader.h"

#include <cerrno>
#include <cstdlib>

#include "key/exceptions.h"
#include "key/integer_rule.h"
#include "key/key_server.h"
#include "key/xml_key.h"

namespace kelmar {
namespace key {

using kelmar::xml::Node;
using kelmar::xml::NodeList;

namespace {

// The product a property key is for when it names none, and the product that
// manages every key of this format.
constexpr const char* kMainProduct = "tarvo-win";

std::string notAKey(const std::string& what) {
    return "not an Tarvo XML key, " + what;
}

// The single child element named `name`; ExKeyNotValid otherwise.
std::shared_ptr<Node> onlyChild(const Node& parent, const std::string& name) {
    const NodeList found = parent.children("", name);
    if (found.size() != 1) {
        throw ExKeyNotValid(notAKey(name + " Element not found"));
    }
    return found.front();
}

// The text of a `name` or `value` element, untrimmed: empty without
// children, the text of a lone text child, empty for a lone other child.
std::string elementText(const Node& element) {
    const NodeList children = element.children();
    if (children.empty()) {
        return {};
    }
    if (children.size() > 1) {
        throw ExKeyNotValid(notAKey(element.name() + " Text not found"));
    }
    // A lone comment has content too, but it is not the element's text.
    const bool isText = std::dynamic_pointer_cast<kelmar::xml::Text>(children.front()) != nullptr;
    return isText ? children.front()->content() : std::string();
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// True when strtol reads the whole text as a base-10 number (the empty text
// included). The size is compared, not the C string, so an embedded NUL makes
// the text non-numeric.
bool readsWholeAsNumber(const std::string& text) {
    char* end = nullptr;
    const int savedErrno = errno;
    std::strtol(text.c_str(), &end, 10);
    errno = savedErrno;
    return static_cast<std::size_t>(end - text.c_str()) == text.size();
}

void readProperty(Key& key, const Node& property) {
    // Both elements must be there before either text is read.
    const std::shared_ptr<Node> nameElement = onlyChild(property, "name");
    const std::shared_ptr<Node> valueElement = onlyChild(property, "value");
    const std::string name = elementText(*nameElement);
    const std::string value = elementText(*valueElement);
    key.setProperty(kCoreNamespace, name, XMLKeyReader::classifyValue(value));
}

void readProperties(Key& key, const Node& properties) {
    key.clearProperties();
    for (const std::shared_ptr<Node>& child : properties.children()) {
        if (!std::dynamic_pointer_cast<kelmar::xml::Element>(child)) {
            continue;  // text and comments between properties
        }
        try {
            readProperty(key, *child);
        } catch (const XMLKeyReader::ExBadProperty&) {
            // One value the reader cannot understand does not spoil the key.
        }
    }
}

// The string property `name`, or `fallback` when the key has no such property.
std::string optionalString(const Key& key, const char* name, const std::string& fallback) {
    try {
        return key.getProperty(kCoreNamespace, name).get<std::string>();
    } catch (const Key::ExNoProperty&) {
        return fallback;
    }
}

void fillProductName(Key& key) {
    try {
        key.productName = key.getProperty(kCoreNamespace, "product").get<std::string>();
    } catch (const Key::ExNoProperty&) {
        key.addProperty(KeyProperty(kCoreNamespace, "product", std::string(kMainProduct)));
        key.productName = kMainProduct;
    }
}

void fillUpdateDate(Key& key) {
    try {
        key.updateDate = key.getProperty(kCoreNamespace, "license_update_date").get<Date>();
    } catch (const Key::ExNoProperty&) {
        // keeps "never"
    }
}

void fillFields(Key& key) {
    key.serverUrl = kDefaultKeyServerUrl;
    key.updateDate = Date(boost::gregorian::pos_infin);
    key.updateTicket.clear();
    key.managedBy = kMainProduct;

    fillProductName(key);
    key.updateTicket = optionalString(key, "update_password", "");
    key.setKeyNumber(key.getProperty(kCoreNamespace, "key-number").get<std::string>());
    key.serverUrl = optionalString(key, "license-server-url", kDefaultKeyServerUrl);
    fillUpdateDate(key);
}

}  // namespace

bool XMLKeyReader::canRead(const std::string& data) const {
    return data.find(kNamespaceUri) != std::string::npos;
}

std::shared_ptr<Key> XMLKeyReader::read(const std::string& data, const std::string& origin) const {
    auto key = std::make_shared<XMLKey>();
    key->rawData = data;
    key->document = std::make_unique<kelmar::xml::Document>(data, true);

    const std::shared_ptr<Node> root = key->document->root();
    if (!root) {
        // libxml2 refuses a document without a root element, so this is only
        // a guard against ever dereferencing nothing.
        throw ExKeyNotValid(notAKey("key Element not found"));
    }
    const std::shared_ptr<Node> keyElement = onlyChild(*root, "key");
    readProperties(*key, *onlyChild(*keyElement, "properties"));
    fillFields(*key);
    key->origin = origin;
    return key;
}

PropertyValue XMLKeyReader::classifyValue(const std::string& text) {
    if (!text.empty() && isQuote(text.front())) {
        if (text.size() < 2 || text.back() != text.front()) {
            throw ExBadProperty("Bad string value \"" + text + "\"");
        }
        return text.substr(1, text.size() - 2);
    }
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    if (readsWholeAsNumber(text)) {
        return parseInteger(text);
    }
    return text;
}

}  // namespace key
}  // namespace kelmar
