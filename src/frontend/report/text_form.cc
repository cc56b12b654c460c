/*
 * Renders the report structures as text for people: the listing as one or two tables, and the
 * inspection as aligned "Name: value" lines. Optional fields that are not set print as empty, and
 * the inspection's values from the key and the source go through cellText.
 */
#include "frontend/report/text_form.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "frontend/report/text_table.h"

namespace report {

namespace {

std::string orEmpty(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

// The IDs are joined by single spaces, each passed through cellText; an empty list gives an empty
// string, which inspectionText replaces with "nothing".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        out += out.empty() ? "" : " ";
        out += cellText(text);
    }
    return out;
}

// Eight cells, one for each header that listingText passes to renderTable, in the same order.
TableRow keyRow(const KeyDescription& key) {
    return {key.id,
            key.product,
            formatName(key.format),
            orEmpty(key.file),
            key.instanceId,
            orEmpty(key.updateTime),
            orEmpty(key.expires),
            orEmpty(key.updateDate)};
}

// Five cells matching the five history headers, with the removal time first.
TableRow historyRow(const HistoryDescription& record) {
    return {orEmpty(record.removed), orEmpty(record.id), orEmpty(record.product),
            orEmpty(record.backup), orEmpty(record.instanceId)};
}

// "Name:" padded so that the values line up.
std::string fieldLines(const std::vector<std::pair<std::string, std::string>>& fields) {
    // For example, with "Source" (6) and "Update date" (11) the width is 11, so "Source:" gets 11
    // - 6 + 2 = 7 spaces and both values start in the same column.
    std::size_t width = 0;
    for (const auto& field : fields) {
        width = std::max(width, field.first.size());
    }
    std::string out;
    for (const auto& field : fields) {
        out += field.first + ":" + std::string(width - field.first.size() + 2, ' ') + field.second +
               "\n";
    }
    return out;
}

}  // namespace

std::string listingText(const Listing& listing) {
    std::vector<TableRow> keys;
    for (const KeyDescription& key : listing.keys) {
        keys.push_back(keyRow(key));
    }
    std::string out = renderTable(
        {"ID", "PRODUCT", "FORMAT", "FILE", "INSTANCE", "UPDATE TIME", "EXPIRES", "UPDATE DATE"},
        keys);
    if (listing.history) {
        std::vector<TableRow> records;
        for (const HistoryDescription& record : *listing.history) {
            records.push_back(historyRow(record));
        }
        // A blank line separates the history table from the keys table.
        out += "\n";
        out += renderTable({"REMOVED", "ID", "PRODUCT", "BACKUP", "INSTANCE"}, records);
    }
    return out;
}

std::string inspectionText(const Inspection& inspection) {
    const KeyDescription& key = inspection.key;
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Source", cellText(inspection.source)},
        {"ID", cellText(key.id)},
        {"Product", cellText(key.product)},
        {"Format", formatName(key.format)},
        {"Multiple", key.multiple ? "yes" : "no"},
        {"Instance", cellText(key.instanceId)},
        {"Expires", cellText(orEmpty(key.expires))},
        {"Update date", cellText(orEmpty(key.updateDate))},
    };
    // When no comparison was made there is no Repository or Installed line; the reason stands in
    // place of Replaces.
    if (inspection.compared) {
        fields.emplace_back("Repository", cellText(inspection.repository));
        fields.emplace_back("Installed", inspection.installed ? "yes" : "no");
        fields.emplace_back("Replaces", inspection.replaces.empty() ? std::string("nothing")
                                                                    : joined(inspection.replaces));
    } else {
        fields.emplace_back("Replaces", "not compared: " + cellText(inspection.reason));
    }
    return fieldLines(fields);
}

}  // namespace report
