#include "repository/removal_record.h"

#include "key/key_server.h"
#include "repository/time_value.h"

namespace kelmar {
namespace key {

namespace {

const char kServerPath[] = "xmlrpc";

void replaceFirst(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
}

void setString(XmlRpcValue& record, const char* name, const std::string& value) {
    record.setMember(name, XmlRpcValue::newString(value));
}

}  // namespace

std::string normalizeServerUrl(const std::string& url) {
    const std::string current = kDefaultKeyServerUrl;
    if (url.empty()) {
        return current + kServerPath;
    }
    std::string normalized = url;
    for (const char* legacy : kLegacyKeyServerUrls) {
        replaceFirst(normalized, legacy, current);
    }
    if (normalized == current) {
        normalized += kServerPath;
    }
    return normalized;
}

XmlRpcValue removalRecord(const Key& key, const std::string& backupName, bool keptBackup,
                          const boost::posix_time::ptime& removeTime) {
    XmlRpcValue record = XmlRpcValue::newStruct();
    setString(record, "key_number", key.keyId());
    setString(record, "key_product_name", key.productName);
    setString(record, "key_server_url", normalizeServerUrl(key.serverUrl));
    record.setMember("remove_time", timeValue(removeTime));
    if (keptBackup) {
        setString(record, "key_update_cookie", key.updateTicket);
        setString(record, "filename", backupName);
    }
    if (key.multiple) {
        setString(record, "instance_id", key.instanceId);
    }
    if (!key.managedBy.empty()) {
        setString(record, "managed_by", key.managedBy);
    }
    return record;
}

BoundedHistory prependRecord(const XmlRpcValue& record, const XmlRpcValue& history) {
    BoundedHistory result{XmlRpcValue::newArray(), {}};
    result.history.append(record);
    const std::size_t count = history ? history.itemCount() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < kOlderRecordsKept) {
            result.history.append(history.itemAt(i));
        } else {
            result.dropped.push_back(history.itemAt(i));
        }
    }
    return result;
}

}  // namespace key
}  // namespace kelmar
