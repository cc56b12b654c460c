/*
 * Turns the report structures into ordered JSON documents, and a document into the text a command
 * prints. keyJson and historyJson build the member objects, listingJson and inspectionJson nest
 * them in the two command documents, and jsonText is the last step before printing. An optional
 * field that is not set becomes null, so an object carries the same members whatever the key
 * holds.
 */
#include "frontend/report/json_form.h"

#include "runtime/visible_text.h"

namespace report {

namespace {

// An unset optional becomes null; a set one stays a string even when it is empty.
Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// For fields kept as plain strings where empty means none, such as the instance ID: "" becomes
// null.
Json nonEmptyText(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

Json textArray(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const std::string& text : texts) {
        array.push_back(text);
    }
    return array;
}

}  // namespace

Json keyJson(const KeyDescription& key) {
    Json object = Json::object();
    object["id"] = key.id;
    object["number"] = key.number;
    object["version"] = key.version;
    object["product"] = key.product;
    object["file"] = optionalText(key.file);
    object["format"] = formatName(key.format);
    object["multiple"] = key.multiple;
    object["instance_id"] = nonEmptyText(key.instanceId);
    object["update_time"] = optionalText(key.updateTime);
    object["expires"] = optionalText(key.expires);
    object["update_date"] = optionalText(key.updateDate);
    return object;
}

Json historyJson(const HistoryDescription& record) {
    Json object = Json::object();
    object["id"] = optionalText(record.id);
    object["product"] = optionalText(record.product);
    object["removed"] = optionalText(record.removed);
    object["backup"] = optionalText(record.backup);
    object["instance_id"] = optionalText(record.instanceId);
    object["managed_by"] = optionalText(record.managedBy);
    object["server_url"] = optionalText(record.serverUrl);
    return object;
}

Json listingJson(const Listing& listing) {
    Json document = Json::object();
    document["repository"] = listing.repository;
    Json keys = Json::array();
    for (const KeyDescription& key : listing.keys) {
        keys.push_back(keyJson(key));
    }
    document["keys"] = std::move(keys);
    // This is the one member left out rather than set to null: without the history request the
    // document has no "history" at all.
    if (listing.history) {
        Json history = Json::array();
        for (const HistoryDescription& record : *listing.history) {
            history.push_back(historyJson(record));
        }
        document["history"] = std::move(history);
    }
    document["warnings"] = textArray(listing.warnings);
    return document;
}

Json inspectionJson(const Inspection& inspection) {
    Json document = Json::object();
    document["source"] = inspection.source;
    document["key"] = keyJson(inspection.key);
    document["compared"] = inspection.compared;
    // These four members are always present, and "compared" decides which of them are null: a
    // compared inspection has a null "reason", and one not compared has a null "repository",
    // "replaces" and "installed".
    document["reason"] = inspection.compared ? Json(nullptr) : Json(inspection.reason);
    document["repository"] = inspection.compared ? Json(inspection.repository) : Json(nullptr);
    document["replaces"] = inspection.compared ? textArray(inspection.replaces) : Json(nullptr);
    document["installed"] = inspection.compared ? Json(inspection.installed) : Json(nullptr);
    document["warnings"] = textArray(inspection.warnings);
    return document;
}

// Bytes that are not UTF-8 become U+FFFD rather than failing the dump; C0
// controls come out as "\u" escapes from the writer, and DEL, C1 and the
// bidirectional controls, which it writes as they are, are escaped after it.
std::string jsonText(const Json& document) {
    // The dump uses an indent of two spaces, and false leaves non-ASCII characters unescaped in
    // the output.
    return RunTime::escapeInvisibleInJson(
               document.dump(2, ' ', false, Json::error_handler_t::replace)) +
           "\n";
}

}  // namespace report
