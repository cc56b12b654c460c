/*
 * describeHistory checks that the registry root is a struct holding an array "history" member,
 * then turns each struct item into a HistoryDescription through describeRecord. describeRecord
 * reads the text members with stringMember and the time through removalTime. A missing root, a
 * missing or wrongly typed array, and non-struct items yield fewer records, and bad members yield
 * empty fields, never an exception from here.
 */
#include "frontend/report/history_description.h"

#include <exception>

#include "frontend/report/key_description.h"
#include "repository/registry_editor.h"
#include "repository/registry_members.h"
#include "repository/time_value.h"

namespace report {

namespace key = kelmar::key;
namespace members = kelmar::key::registry_members;

namespace {

// type() is asked only when the value converts to true.
bool isStruct(const key::XmlRpcValue& value) {
    return value && value.type() == XMLRPC_TYPE_STRUCT;
}

// The removal time is written in UTC, which the printed form says.
std::optional<std::string> removalTime(const key::XmlRpcValue& record) {
    const key::XmlRpcValue time = record.member(members::kRemoveTime);
    if (!time) {
        return std::nullopt;
    }
    try {
        const boost::posix_time::ptime removed = key::readTimeValue(time);
        std::optional<std::string> text = timeText(removed);
        // A special time such as not-a-date-time gets no "Z", so only a real moment is marked as
        // UTC.
        if (text && !removed.is_special()) {
            *text += "Z";
        }
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

HistoryDescription describeRecord(const key::XmlRpcValue& record) {
    HistoryDescription description;
    description.id = key::stringMember(record, members::kKeyNumber);
    description.product = key::stringMember(record, members::kKeyProductName);
    description.removed = removalTime(record);
    description.backup = key::stringMember(record, members::kFilename);
    description.instanceId = key::stringMember(record, members::kInstanceId);
    description.managedBy = key::stringMember(record, members::kManagedBy);
    description.serverUrl = key::stringMember(record, members::kKeyServerUrl);
    return description;
}

}  // namespace

std::vector<HistoryDescription> describeHistory(const key::XmlRpcValue& registry) {
    std::vector<HistoryDescription> records;
    if (!isStruct(registry)) {
        return records;
    }
    const key::XmlRpcValue history = registry.member(members::kHistory);
    if (!history || history.type() != XMLRPC_TYPE_ARRAY) {
        return records;
    }
    const std::size_t count = history.itemCount();
    for (std::size_t i = 0; i < count; ++i) {
        const key::XmlRpcValue record = history.itemAt(i);
        // Skipped items leave no gap, so positions in the result can differ from those in the
        // array.
        if (isStruct(record)) {
            records.push_back(describeRecord(record));
        }
    }
    return records;
}

}  // namespace report
