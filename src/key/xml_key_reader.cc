#include "key/xml_key_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "key/exceptions.h"
#include "key/integer_rule.h"
#include "key/key_server.h"
#include "key/xml_key.h"
#include "runtime/visible_text.h"
#include "xml/document.h"
#include "xml/node.h"

namespace kelmar {
namespace key {

namespace {

// The product a property key is for when it names none, and the product that
// manages every key of this format.
constexpr const char* kMainProduct = "tarvo-win";

std::string notAKey(const std::string& what) {
    return "not an Tarvo XML key, " + what;
}

// The reader walks libxml2's nodes itself: a repository reads thousands of
// these documents, and a wrapper object per node looked at cost more than
// the parse. The checks are the wrappers' own: every child looked at must be
// an element, text or comment (requireKnownKind), names compare exactly.

bool isElementNamed(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The single child element named `name`; ExKeyNotValid otherwise.
xmlNodePtr onlyChild(xmlNodePtr parent, const char* name) {
    xmlNodePtr found = nullptr;
    std::size_t count = 0;
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        kelmar::xml::requireKnownKind(child);
        if (isElementNamed(child, name)) {
            found = child;
            ++count;
        }
    }
    if (count != 1) {
        throw ExKeyNotValid(notAKey(std::string(name) + " Element not found"));
    }
    return found;
}

// The text of a `name` or `value` element, untrimmed: empty without
// children, the text of a lone text child, empty for a lone other child.
std::string elementText(xmlNodePtr element) {
    xmlNodePtr first = nullptr;
    std::size_t count = 0;
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
        kelmar::xml::requireKnownKind(child);
        if (count++ == 0) {
            first = child;
        }
    }
    if (count == 0) {
        return {};
    }
    if (count > 1) {
        throw ExKeyNotValid(
            notAKey(reinterpret_cast<const char*>(element->name) + std::string(" Text not found")));
    }
    // A lone comment has content too, but it is not the element's text.
    return first->type == XML_TEXT_NODE ? kelmar::xml::nodeContent(first) : std::string();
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

void readProperty(Key& key, xmlNodePtr property) {
    // Both elements must be there before either text is read.
    const xmlNodePtr nameElement = onlyChild(property, "name");
    const xmlNodePtr valueElement = onlyChild(property, "value");
    std::string name = elementText(nameElement);
    PropertyValue value = XMLKeyReader::classifyValue(elementText(valueElement));
    key.setProperty(kCoreNamespace, std::move(name), std::move(value));
}

void readProperties(Key& key, xmlNodePtr properties) {
    key.clearProperties();
    // Every child must be of a known kind before any property is read.
    std::size_t elements = 0;
    for (xmlNodePtr child = properties->children; child != nullptr; child = child->next) {
        kelmar::xml::requireKnownKind(child);
        elements += child->type == XML_ELEMENT_NODE ? 1 : 0;
    }
    // One record per property, and "product" when the key names none.
    key.reserveProperties(elements + 1);
    for (xmlNodePtr child = properties->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;  // text and comments between properties
        }
        try {
            readProperty(key, child);
        } catch (const XMLKeyReader::ExBadProperty&) {
            // One value the reader cannot understand does not spoil the key.
        }
    }
}

// The string property `name`, or `fallback` when the key has no such property.
std::string optionalString(const Key& key, const char* name, const std::string& fallback) {
    const KeyProperty* property = key.findProperty(kCoreNamespace, name);
    return property != nullptr ? property->get<std::string>() : fallback;
}

void fillProductName(Key& key) {
    if (const KeyProperty* product = key.findProperty(kCoreNamespace, "product")) {
        key.productName = product->get<std::string>();
        return;
    }
    key.addProperty(KeyProperty(kCoreNamespace, "product", std::string(kMainProduct)));
    key.productName = kMainProduct;
}

void fillUpdateDate(Key& key) {
    // Without the property the date keeps "never".
    if (const KeyProperty* date = key.findProperty(kCoreNamespace, "license_update_date")) {
        key.updateDate = date->get<Date>();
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
    // The document is needed only while the fields are read; a repository of
    // thousands of keys would otherwise hold every parsed tree to the end.
    const kelmar::xml::Document document(data, true);
    const xmlNodePtr root = document.rootElement();
    if (root == nullptr) {
        // libxml2 refuses a document without a root element, so this is only
        // a guard against ever dereferencing nothing.
        throw ExKeyNotValid(notAKey("key Element not found"));
    }
    const xmlNodePtr keyElement = onlyChild(root, "key");
    readProperties(*key, onlyChild(keyElement, "properties"));
    fillFields(*key);
    key->origin = origin;
    return key;
}

// The text is taken by value: a string value is the text itself, or the text
// without its quotes, and needs no copy of its own.
PropertyValue XMLKeyReader::classifyValue(std::string text) {
    if (!text.empty() && isQuote(text.front())) {
        if (text.size() < 2 || text.back() != text.front()) {
            throw ExBadProperty("Bad string value \"" + RunTime::visibleText(text) + "\"");
        }
        text.pop_back();
        text.erase(0, 1);
        return PropertyValue(std::move(text));
    }
    const std::string_view view(text);
    if (view == "true") {
        return true;
    }
    if (view == "false") {
        return false;
    }
    if (readsWholeAsNumber(text)) {
        return parseInteger(text);
    }
    return PropertyValue(std::move(text));
}

}  // namespace key
}  // namespace kelmar
