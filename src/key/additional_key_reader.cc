/*
 * Reads an add-on key document into an AdditionalKey. read keeps the raw data unchanged. A
 * document without a delimiter line is hex-decoded into line form. Each name=value line is stored
 * as a core-namespace property typed by classifyValue. Only then are the key's own fields filled
 * from those properties, so fillFields must run after addProperties.
 */
#include "key/additional_key_reader.h"

#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "key/additional_key_text.h"
#include "key/exceptions.h"
#include "key/integer_rule.h"
#include "key/key_server.h"
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {

namespace {

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

bool isQuoted(const std::string& text) {
    // Both ends must carry the same quote: "'a'" is quoted, while "'a\"" and a lone "'" are not,
    // and classifyValue rejects them.
    return text.size() >= 2 && isQuote(text.front()) && text.back() == text.front();
}

// The string value of an optional property; BadCast when it has another kind.
boost::optional<std::string> optionalString(const Key& key, const std::string& name) {
    if (const KeyProperty* property = key.findProperty(kCoreNamespace, name)) {
        return property->get<std::string>();
    }
    return boost::none;
}

void addProperties(AdditionalKey& key, const std::string& data) {
    std::string lineForm = hasLineForm(data) ? data : decodeHexForm(data);
    std::vector<AdditionalKeyLine> lines = readAdditionalKeyLines(lineForm);
    // One record per line; the legacy names add a few more.
    key.reserveProperties(lines.size() + 1);
    for (AdditionalKeyLine& line : lines) {
        PropertyValue value = AdditionalKeyReader::classifyValue(line.second);
        key.setProperty(kCoreNamespace, std::move(line.first), std::move(value));
    }
}

void fillProductName(AdditionalKey& key) {
    boost::optional<std::string> product = optionalString(key, "product");
    if (!product) {
        throw ExKeyNotValid("Unable to load key. Invalid key data.");
    }
    key.productName = *product;
}

void fillServerUrl(AdditionalKey& key) {
    key.serverUrl = kDefaultKeyServerUrl;
    // license-server-url wins over keyserver_host; with neither, the default URL stays.
    if (boost::optional<std::string> url = optionalString(key, "license-server-url")) {
        key.serverUrl = *url;
    } else if (boost::optional<std::string> host = optionalString(key, "keyserver_host")) {
        key.serverUrl = AdditionalKeyReader::serverUrlFromHost(*host);
    }
}

void fillUpdateDate(AdditionalKey& key) {
    // A key without license_update_date gets positive infinity as its update date.
    key.updateDate = Date(boost::date_time::pos_infin);
    if (const KeyProperty* date = key.findProperty(kCoreNamespace, "license_update_date")) {
        key.updateDate = date->get<Date>();
    }
}

void fillFields(AdditionalKey& key) {
    // A missing update_password leaves an empty ticket, but a missing product throws
    // ExKeyNotValid. key_number is read through getProperty, not as an optional value.
    key.updateTicket = optionalString(key, "update_password").value_or("");
    fillProductName(key);
    key.managedBy = "tarvo-win";
    fillServerUrl(key);
    key.setKeyNumber(key.getProperty(kCoreNamespace, "key_number").get<std::string>());
    fillUpdateDate(key);
}

}  // namespace

bool AdditionalKeyReader::canRead(const std::string& data) const {
    return looksLikeAdditionalKey(data);
}

std::shared_ptr<Key> AdditionalKeyReader::read(const std::string& data,
                                               const std::string& origin) const {
    auto key = std::make_shared<AdditionalKey>();
    key->serverUrl = kDefaultKeyServerUrl;
    key->rawData = data;
    addProperties(*key, data);
    fillFields(*key);
    key->origin = origin;
    return key;
}

PropertyValue AdditionalKeyReader::classifyValue(const std::string& text) {
    if (isQuoted(text)) {
        // Example: '1234.0001' with its quotes becomes the string 1234.0001; the same text
        // unquoted, like the empty text, goes to parseInteger.
        return PropertyValue(text.substr(1, text.size() - 2));
    }
    if (!text.empty() && isQuote(text.front())) {
        throw ExBadProperty("Bad string value \"" + RunTime::visibleText(text) + "\"");
    }
    if (text == "true" || text == "false") {
        return PropertyValue(text == "true");
    }
    return PropertyValue(parseInteger(text));
}

std::string AdditionalKeyReader::serverUrlFromHost(const std::string& hostAndPort) {
    std::size_t colon = hostAndPort.find(':');
    if (colon == std::string::npos) {
        return "https://" + hostAndPort + ":443/";
    }
    return "https://" + hostAndPort.substr(0, colon) + ":" + hostAndPort.substr(colon + 1) + "/";
}

}  // namespace key
}  // namespace kelmar
