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

XmlRpcValue ActiveIndex::find(const XmlRpcValue& active, const std::string& id) {
    if (active.get() != indexed_.get() || active.memberCount() != count_) {
        rebuild(active);
    }
    const auto found = positions_.find(id);
    if (found == positions_.end()) {
        return XmlRpcValue();
    }
    std::pair<std::string, XmlRpcValue> member = active.memberAt(found->second);
    // Members never move within a struct, but should this one have, the
    // library's own lookup answers.
    return member.first == id ? member.second : active.member(id);
}

void ActiveIndex::appended(const XmlRpcValue& active, const std::string& id) {
    if (active.get() == indexed_.get() && active.memberCount() == count_ + 1) {
        positions_.emplace(id, count_);
        ++count_;
    }
}

void ActiveIndex::rebuild(const XmlRpcValue& active) {
    indexed_ = active;
    count_ = active.memberCount();
    positions_.clear();
    positions_.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        // The first of two equal names is the one the library finds.
        positions_.emplace(active.memberAt(i).first, i);
    }
}

RegistryEditor::RegistryEditor(XmlRpcValue root, bool writable, SecondOfDayDraw draw,
                               ActiveIndex* index, bool* changed)
    : root_(std::move(root)), writable_(writable), draw_(draw), index_(index), changed_(changed) {}

void RegistryEditor::ensureHistory() {
    if (!root_.hasMember(members::kHistory)) {
        root_.setMember(members::kHistory, XmlRpcValue::newArray());
        if (changed_ != nullptr) {
            *changed_ = true;
        }
    }
}

std::vector<std::string> RegistryEditor::enterKey(const Key& key, bool resetUpdateTime) {
    XmlRpcValue entries = active();
    const std::string id = key.keyId();
    XmlRpcValue entry = activeEntry(entries, id);
    setUpdateTime(entry, key.updateDate, resetUpdateTime);
    setEntryMember(entry, members::kFilename, XmlRpcValue::newString(key.origin));
    setEntryMember(entry, members::kKeyProductName, XmlRpcValue::newString(key.productName));
    return purgeHistory(id);
}

void RegistryEditor::keepActiveEntries(const EntryFilter& keep) {
    XmlRpcValue entries = root_.member(members::kActive);
    const bool missing = !entries;
    if (missing) {
        requireWrite();
        entries = XmlRpcValue::newStruct();
    }
    // Every member is judged first. The struct is rebuilt only when one has
    // to go: the library adds a member by walking all the others, so
    // rebuilding a struct of thousands of entries on every load cost more
    // than reading them.
    const std::size_t count = entries.memberCount();
    std::vector<bool> keeps(count, true);
    bool dropped = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::pair<std::string, XmlRpcValue> member = entries.memberAt(i);
        if (!keep(member.first, member.second)) {
            requireWrite();
            keeps[i] = false;
            dropped = true;
        }
    }
    if (!writable_ || (!missing && !dropped)) {
        return;
    }
    XmlRpcValue kept = XmlRpcValue::newStruct();
    for (std::size_t i = 0; i < count; ++i) {
        if (keeps[i]) {
            const std::pair<std::string, XmlRpcValue> member = entries.memberAt(i);
            kept.setMember(member.first, member.second);
        }
    }
    root_.setMember(members::kActive, kept);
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
    XmlRpcValue entry = index_ != nullptr ? index_->find(entries, id) : entries.member(id);
    if (!isStruct(entry)) {
        requireWrite();
        const bool isNew = !entry;
        entry = XmlRpcValue::newStruct();
        entries.setMember(id, entry);
        if (isNew && index_ != nullptr) {
            index_->appended(entries, id);
        }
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
