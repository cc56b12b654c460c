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

RegistryEditor::RegistryEditor(RegistryDocument& document, bool writable, SecondOfDayDraw draw,
                               bool* changed)
    : document_(document), writable_(writable), draw_(draw), changed_(changed) {}

void RegistryEditor::ensureHistory() {
    if (!document_.root.hasMember(members::kHistory)) {
        document_.root.setMember(members::kHistory, XmlRpcValue::newArray());
        if (changed_ != nullptr) {
            *changed_ = true;
        }
    }
}

std::vector<std::string> RegistryEditor::enterKey(const Key& key, bool resetUpdateTime) {
    ActiveEntries& entries = active();
    const std::string id = key.keyId();
    XmlRpcValue entry = activeEntry(entries, id);
    setUpdateTime(entry, key.updateDate, resetUpdateTime);
    setEntryMember(entry, members::kFilename, XmlRpcValue::newString(key.origin));
    setEntryMember(entry, members::kKeyProductName, XmlRpcValue::newString(key.productName));
    return purgeHistory(id);
}

void RegistryEditor::keepActiveEntries(const EntryFilter& keep) {
    const bool missing = !document_.hasActive();
    if (missing) {
        requireWrite();
    }
    // Every member is judged first; the entries change only when one has to
    // go.
    ActiveEntries& entries = document_.active;
    const std::size_t count = missing ? 0 : entries.size();
    std::vector<bool> keeps(count, true);
    bool dropped = false;
    for (std::size_t i = 0; i < count; ++i) {
        const ActiveEntries::Member& member = entries.at(i);
        if (!keep(member.first, member.second)) {
            requireWrite();
            keeps[i] = false;
            dropped = true;
        }
    }
    if (!writable_) {
        return;
    }
    if (missing) {
        document_.root.setMember(members::kActive, XmlRpcValue::newStruct());
        entries = ActiveEntries();
    } else if (dropped) {
        entries.keepOnly(keeps);
    }
}

void RegistryEditor::removeActiveEntry(const std::string& id) {
    requireWrite();
    if (document_.hasActive()) {
        document_.active.remove(id);
    }
}

// Records of key `id` go: the key is installed again, and a backup kept of
// an earlier copy of it is no longer needed.
std::vector<std::string> RegistryEditor::purgeHistory(const std::string& id) {
    std::vector<std::string> backupNames;
    const XmlRpcValue history = document_.root.member(members::kHistory);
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
        document_.root.setMember(members::kHistory, kept);
    }
    return backupNames;
}

std::vector<std::string> RegistryEditor::addHistoryRecord(const XmlRpcValue& record) {
    requireWrite();
    const XmlRpcValue history = document_.root.member(members::kHistory);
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
    document_.root.setMember(members::kHistory, bounded);
    return droppedIds;
}

ActiveEntries& RegistryEditor::active() {
    if (!document_.hasActive()) {
        requireWrite();
        document_.root.setMember(members::kActive, XmlRpcValue::newStruct());
        document_.active = ActiveEntries();
    }
    return document_.active;
}

// An entry that is not a struct cannot hold the key's schedule; it is
// replaced like a missing one rather than failing every load from now on.
XmlRpcValue RegistryEditor::activeEntry(ActiveEntries& entries, const std::string& id) {
    XmlRpcValue entry = entries.find(id);
    if (!isStruct(entry)) {
        requireWrite();
        entry = XmlRpcValue::newStruct();
        entries.set(id, entry);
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

void RegistryEditor::setEntryMember(XmlRpcValue& entry, const char* name,
                                    const XmlRpcValue& value) {
    if (setMember(entry, name, value, writable_) && changed_ != nullptr) {
        *changed_ = true;
    }
}

// Every change of the document passes here first, so this is also where it
// is recorded as changed.
void RegistryEditor::requireWrite() const {
    if (!writable_) {
        throw ExRepositoryRequiresWrite();
    }
    if (changed_ != nullptr) {
        *changed_ = true;
    }
}

std::optional<std::string> stringMember(const XmlRpcValue& structValue, const char* name) {
    const XmlRpcValue value = structValue.member(name);
    if (!value || value.type() != XMLRPC_TYPE_STRING) {
        return std::nullopt;
    }
    return value.asString();
}

bool setMember(XmlRpcValue& structValue, const std::string& name, const XmlRpcValue& value,
               bool writable) {
    const XmlRpcValue current = structValue.member(name);
    if (current && valuesEqual(current, value)) {
        return false;
    }
    if (!writable) {
        throw ExRepositoryRequiresWrite();
    }
    structValue.setMember(name, value);
    return true;
}

}  // namespace key
}  // namespace kelmar
