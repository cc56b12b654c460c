#pragma once
// The JSON form of the reports, for scripts. The member names are an
// interface: they stay as they are once released, new ones may be added.
// A field a key does not have is null, never left out, so that a script can
// tell "none" from a misspelt name.
//
//   key     "id", "number", "version", "product", "file", "format",
//           "multiple", "instance_id", "update_time", "expires",
//           "update_date"
//   record  "id", "product", "removed", "backup", "instance_id",
//           "managed_by", "server_url"
//   --list     {"repository", "keys": [key...], "history": [record...]
//              (with --history only), "warnings": [text...]}
//   --inspect  {"source", "key": key, "compared", "reason", "repository",
//              "replaces": [ID...], "installed", "warnings": [text...]}

#include <string>

#include <nlohmann/json.hpp>

#include "frontend/report/history_description.h"
#include "frontend/report/inspection.h"
#include "frontend/report/key_description.h"
#include "frontend/report/listing.h"

namespace report {

// Objects keep their members in the order above, for people reading them.
using Json = nlohmann::ordered_json;

Json keyJson(const KeyDescription& key);
Json historyJson(const HistoryDescription& record);
Json listingJson(const Listing& listing);
Json inspectionJson(const Inspection& inspection);

// The document's text, indented, ending with a line feed. Bytes that are not
// UTF-8 (a key document may hold any) become U+FFFD instead of failing.
std::string jsonText(const Json& document);

}  // namespace report
