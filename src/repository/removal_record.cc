/*
 * Builds the struct a removed key leaves in "history", and the key-server address that struct
 * records. removalRecord sets its members in a fixed order, because the document keeps struct
 * members in insertion order. It passes the key's server address through normalizeServerUrl, which
 * maps legacy base addresses onto the current default.
 */
#include "repository/removal_record.h"

#include "key/key_server.h"
#include "repository/registry_members.h"
#include "repository/time_value.h"

namespace kelmar {
namespace key {

namespace members = registry_members;

namespace {

const char kServerPath[] = "xmlrpc";

// Only the first occurrence changes; text without `from` is left as it is.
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
    // Each legacy base is tried in turn, so a URL that was exactly a legacy base becomes the
    // current base and then gets the path below.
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
    setString(record, members::kKeyNumber, key.keyId());
    setString(record, members::kKeyProductName, key.productName);
    setString(record, members::kKeyServerUrl, normalizeServerUrl(key.serverUrl));
    record.setMember(members::kRemoveTime, timeValue(removeTime));
    // The cookie and filename go in only with a kept backup; purgeHistory later hands this
    // filename back as a backup file to delete.
    if (keptBackup) {
        setString(record, members::kKeyUpdateCookie, key.updateTicket);
        setString(record, members::kFilename, backupName);
    }
    if (key.multiple) {
        setString(record, members::kInstanceId, key.instanceId);
    }
    if (!key.managedBy.empty()) {
        setString(record, members::kManagedBy, key.managedBy);
    }
    return record;
}

}  // namespace key
}  // namespace kelmar
