#include "repository/registry_editor.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <utility>

#include "repository/registry_document.h"
#include "repository/registry_members.h"
#include "repository/time_value.h"

namespace kelmar {
namespace key {

namespace members = registry_members;
namespace pt = boost::posix_time;

namespace {

bool isStruct(const XmlRpcValue& value) {
    return value && value.type() == XMLRPC_TYPE_STRUCT;
}

XmlRpcValue withoutMember(const XmlRpcValue& structValue, const std::string& name) {
    XmlRpcValue rebuilt = XmlRpcValue::newStruct();
    const std::size_t count = structValue.memberCount();
    for (std::size_t i = 0; i < count; ++i) {
        std::pair<std::string, XmlRpcValue> member = structValue.memberAt(i);
        if (member.first != name) {
            rebuilt.setMember(member.first, member.second);
        }
    }
    return rebuilt;
}

// A history record that stays when key `id` is installed: it names another
// key. A "key_number" of another type cannot name `id` either.
bool recordOfOtherKey(const XmlRpcValue& record, const std::string& id) {
    const XmlRpcValue number = record.member(members::kKeyNumber);
    if (!number) {
        return false;
    }
    return number.type() != XMLRPC_TYPE_STRING || number.asString() != id;
}

}  // namespace

RegistryEditor::RegistryEditor(XmlRpcValue root, bool writable, SecondOfDayDraw draw)
    : root_(std::move(root)), writable_(writable), draw_(draw) {}

void RegistryEditor::ensureHistory() {
    if (!root_.hasMember(members::kHistory)) {
        root_.setMember(members::kHistory, XmlRpcValue::newArray());
    }
}

std::vector<std::string> RegistryEditor::enterKey(const Key& key, bool resetUpdateTime) {
    XmlRpcValue entries = active();
    const std::string id = key.keyId();
    XmlRpcValue entry = activeEntry(entries, id);
    setUpdateTime(entry, key.updateDate, resetUpdateTime);
    setMember(entry, members::kFilename, XmlRpcValue::newString(key.origin), writable_);
    setMember(entry, members::kKeyProductName, XmlRpcValue::newString(key.productName), writable_);
    return purgeHistory(id);
}

void RegistryEditor::keepActiveEntries(const EntryFilter& keep) {
    XmlRpcValue entries = root_.member(members::kActive);
    if (!entries) {
        requireWrite();
        entries = XmlRpcValue::newStruct();
    }
    XmlRpcValue kept = XmlRpcValue::newStruct();
    const std::size_t count = entries.memberCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::pair<std::string, XmlRpcValue> member = entries.memberAt(i);
        if (keep(member.first, member.second)) {
            kept.setMember(member.first, member.second);
        } else {
            requireWrite();
        }
    }
    if (writable_) {
        root_.setMember(members::kActive, kept);
    }
}

void RegistryEditor::removeActiveEntry(const std::string& id) {
    requireWrite();
    if (const XmlRpcValue entries = root_.member(members::kActive)) {
        root_.setMember(members::kActive, withoutMember(entries, id));
    }
}

// Records of key `id` go: the key is installed again, and a backup kept of
// an earlier copy of it is no longer needed.
std::vector<std::string> RegistryEditor::purgeHistory(const std::string& id) {
    std::vector<std::string> backupNames;
    const XmlRpcValue history = root_.member(members::kHistory);
    if (!history) {
        return backupNames;
    }
    XmlRpcValue kept = XmlRpcValue::newArray();
    bool dropped = false;
    const std::size_t count = history.itemCount();
    for (std::size_t i = 0; i < count; ++i) {
        const XmlRpcValue record = history.itemAt(i);
        if (recordOfOtherKey(record, id)) {
            kept.append(record);
            continue;
        }
        requireWrite();
        dropped = true;
        if (std::optional<std::string> name = stringMember(record, members::kFilename)) {
            backupNames.push_back(std::move(*name));
        }
    }
    if (dropped) {
        root_.setMember(members::kHistory, kept);
    }
    return backupNames;
}

std::vector<std::string> RegistryEditor::addHistoryRecord(const XmlRpcValue& record) {
    requireWrite();
    const XmlRpcValue history = root_.member(members::kHistory);
    XmlRpcValue bounded = XmlRpcValue::newArray();
    bounded.append(record);
    std::vector<std::string> droppedIds;
    const std::size_t count = history ? history.itemCount() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const XmlRpcValue older = history.itemAt(i);
        if (i < kOlderRecordsKept) {
            bounded.append(older);
        } else if (std::optional<std::string> id = stringMember(older, members::kKeyNumber)) {
            droppedIds.push_back(std::move(*id));
        }
    }
    root_.setMember(members::kHistory, bounded);
    return droppedIds;
}

XmlRpcValue RegistryEditor::active() {
    XmlRpcValue entries = root_.member(members::kActive);
    if (!entries) {
        requireWrite();
        entries = XmlRpcValue::newStruct();
        root_.setMember(members::kActive, entries);
    }
    return entries;
}

// An entry that is not a struct cannot hold the key's schedule; it is
// replaced like a missing one rather than failing every load from now on.
XmlRpcValue RegistryEditor::activeEntry(XmlRpcValue& entries, const std::string& id) {
    XmlRpcValue entry = entries.member(id);
    if (!isStruct(entry)) {
        requireWrite();
        entry = XmlRpcValue::newStruct();
        entries.setMember(id, entry);
    }
    return entry;
}

void RegistryEditor::setUpdateTime(XmlRpcValue& entry, const Date& updateDate,
                                   bool resetUpdateTime) {
    if (entry.hasMember(members::kUpdateTime) && !resetUpdateTime) {
        return;
    }
    requireWrite();
    entry.setMember(members::kUpdateTime, updateTimeOf(updateDate));
}

// Midnight of the update date plus a drawn second; the special dates keep
// their meaning ("never", "instant") and not-a-date fails when written.
XmlRpcValue RegistryEditor::updateTimeOf(const Date& date) const {
    if (date.is_pos_infinity()) {
        return timeValue(pt::ptime(pt::pos_infin));
    }
    if (date.is_neg_infinity()) {
        return timeValue(pt::ptime(pt::neg_infin));
    }
    if (date.is_not_a_date()) {
        return timeValue(pt::ptime(pt::not_a_date_time));
    }
    return timeValue(pt::ptime(date, pt::seconds(draw_())));
}

void RegistryEditor::requireWrite() const {
    if (!writable_) {
        throw ExRepositoryRequiresWrite();
    }
}

std::optional<std::string> stringMember(const XmlRpcValue& structValue, const char* name) {
    const XmlRpcValue value = structValue.member(name);
    if (!value || value.type() != XMLRPC_TYPE_STRING) {
        return std::nullopt;
    }
    return value.asString();
}

void setMember(XmlRpcValue& structValue, const std::string& name, const XmlRpcValue& value,
               bool writable) {
    const XmlRpcValue current = structValue.member(name);
    if (current && valuesEqual(current, value)) {
        return;
    }
    if (!writable) {
        throw ExRepositoryRequiresWrite();
    }
    structValue.setMember(name, value);
}

}  // namespace key
}  // namespace kelmar
