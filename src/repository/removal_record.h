#pragma once
// The history record a removed (or replaced) key leaves in the registry;
// RegistryEditor::addHistoryRecord puts it in front of "history".

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <string>

#include "key/key.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

// The key-server address written into a history record: empty means the
// default endpoint's "xmlrpc" path; a legacy endpoint's base address is
// replaced by the current one, and the current base address alone gets
// "xmlrpc" appended.
std::string normalizeServerUrl(const std::string& url);

// The record of `key` removed at `removeTime`: "key_number",
// "key_product_name", "key_server_url", "remove_time", then
// "key_update_cookie" and "filename" when the file was kept in backup as
// `backupName`, "instance_id" for a key with `multiple`, "managed_by" when
// the key names one.
XmlRpcValue removalRecord(const Key& key, const std::string& backupName, bool keptBackup,
                          const boost::posix_time::ptime& removeTime);

}  // namespace key
}  // namespace kelmar
