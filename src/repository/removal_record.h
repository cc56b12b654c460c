#pragma once
// The history record a removed (or replaced) key leaves in the registry.
//
// "history" lists removals newest first and is bounded: a removal adds its
// record in front and keeps at most kOlderRecordsKept older ones, so the
// document does not grow with every key ever installed.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "key/key.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

inline constexpr std::size_t kOlderRecordsKept = 100;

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

struct BoundedHistory {
    XmlRpcValue history;               // `record`, then the kept older records
    std::vector<XmlRpcValue> dropped;  // older records beyond the bound, in order
};

// `record` in front of the records of `history` (a null handle for none),
// bounded as described above.
BoundedHistory prependRecord(const XmlRpcValue& record, const XmlRpcValue& history);

}  // namespace key
}  // namespace kelmar
