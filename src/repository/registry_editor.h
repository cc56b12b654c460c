#pragma once
// The edits the repository makes to its registry document.
//
// An editor works on one document for one step of a load, an install or a
// removal; every change lands in the document it was given. A read-only editor changes nothing: a
// step that would have to change the document throws ExRepositoryRequiresWrite instead, which is
// how a read-only load learns that it must run again under the exclusive lock.
//
// The caller may learn whether the document changed: every change of a
// writable editor (and ensureHistory's, which read-only editors make too)
// sets the flag it hands in, so a load that changed nothing need not
// serialise the document to find that out.
//
// Files stay with the caller: where an edit drops a part of the document
// that named a file, the editor hands back the names it found there. They
// are data, not yet checked to be plain file names.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "key/key.h"
#include "repository/registry_document.h"
#include "repository/update_time_draw.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

// A removal keeps at most this many older records behind its own, so that
// the document does not grow with every key ever installed.
inline constexpr std::size_t kOlderRecordsKept = 100;

class RegistryEditor {
  public:
    // The second of the day an update time falls on.
    using SecondOfDayDraw = std::uint32_t (*)();
    // Whether the "active" member (`id`, `entry`) stays.
    using EntryFilter = std::function<bool(const std::string& id, const XmlRpcValue& entry)>;

    // `changed`, when given, is set to true once the editor changes the
    // document (it is never cleared here). `document` and `changed` must
    // outlive the editor.
    RegistryEditor(RegistryDocument& document, bool writable,
                   SecondOfDayDraw draw = drawSecondOfDay, bool* changed = nullptr);

    // Gives a document without "history" an empty one. Allowed read-only as
    // well: the change then stays in memory until a writable load writes.
    void ensureHistory();

    // Brings the "active" entry of `key` in line, creating "active" and the
    // entry (an entry that is not a struct counts as missing): an update
    // time when it has none or `resetUpdateTime`, then "filename" and
    // "key_product_name" equal to the key's origin and product; then
    // purgeHistory of the key's ID, whose result it returns.
    std::vector<std::string> enterKey(const Key& key, bool resetUpdateTime);

    // Keeps the members of "active" that `keep` accepts, in their order; a
    // missing "active" counts as empty and is created.
    void keepActiveEntries(const EntryFilter& keep);

    // Takes out the "active" member named exactly `id` (a name the library
    // keeps; not normalised), keeping the order of the others. REQUIRES:
    // writable.
    void removeActiveEntry(const std::string& id);

    // Drops the history records of key `id` (and records without a
    // "key_number"): the key is installed again. Returns the "filename" of
    // every dropped record that has one, the backup files no longer needed.
    std::vector<std::string> purgeHistory(const std::string& id);

    // Puts `record` in front of "history" and keeps kOlderRecordsKept older
    // records. Returns the "key_number" of every record pushed out, in
    // order, where it is a string. REQUIRES: writable.
    std::vector<std::string> addHistoryRecord(const XmlRpcValue& record);

  private:
    ActiveEntries& active();
    XmlRpcValue activeEntry(ActiveEntries& active, const std::string& id);
    void setUpdateTime(XmlRpcValue& entry, const Date& updateDate, bool resetUpdateTime);
    XmlRpcValue updateTimeOf(const Date& date) const;
    void setEntryMember(XmlRpcValue& entry, const char* name, const XmlRpcValue& value);
    void requireWrite() const;

    RegistryDocument& document_;
    bool writable_;
    SecondOfDayDraw draw_;
    bool* changed_;
};

// The string member `name` of `structValue`, or nothing when it is missing or
// of another type.
std::optional<std::string> stringMember(const XmlRpcValue& structValue, const char* name);

// Sets member `name` of `structValue` unless it already holds an equal value
// (valuesEqual); a needed change throws ExRepositoryRequiresWrite when not
// `writable`. Returns whether it changed the struct.
bool setMember(XmlRpcValue& structValue, const std::string& name, const XmlRpcValue& value,
               bool writable);

}  // namespace key
}  // namespace kelmar
