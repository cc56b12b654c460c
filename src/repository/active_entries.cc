/*
 * Keeps the registry's active members as a vector in library order, plus a hash map from each name
 * to its index in the vector. set only overwrites a member or appends one, so existing indexes
 * stay valid. remove and keepOnly shift members, so they rebuild the map with reindex. set and
 * find normalise names through libraryName, while remove looks up the name exactly as given.
 */
#include "repository/active_entries.h"

namespace kelmar {
namespace key {

std::string ActiveEntries::libraryName(std::string name) {
    // A name without a CR goes back as it came, moved out of the by-value parameter with no second
    // string built.
    if (name.find('\r') == std::string::npos) {
        return name;
    }
    std::string kept;
    kept.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\r') {
            kept += name[i];
            continue;
        }
        // "a\r\nb" and "a\rb" both become "a\nb": each CR yields an LF, and an LF right after it
        // is skipped.
        kept += '\n';
        if (i + 1 < name.size() && name[i + 1] == '\n') {
            ++i;
        }
    }
    return kept;
}

ActiveEntries ActiveEntries::fromStruct(const XmlRpcValue& active) {
    ActiveEntries entries;
    const std::size_t count = active.memberCount();
    entries.members_.reserve(count);
    entries.positions_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The library's names are normalised and unique already.
        entries.members_.push_back(active.memberAt(i));
        entries.positions_.emplace(entries.members_.back().first, i);
    }
    return entries;
}

XmlRpcValue ActiveEntries::find(const std::string& name) const {
    const auto found = name.find('\r') == std::string::npos ? positions_.find(name)
                                                            : positions_.find(libraryName(name));
    return found == positions_.end() ? XmlRpcValue() : members_[found->second].second;
}

void ActiveEntries::set(const std::string& name, const XmlRpcValue& entry) {
    std::string kept = libraryName(name);
    const auto found = positions_.find(kept);
    if (found != positions_.end()) {
        members_[found->second].second = entry;
        return;
    }
    positions_.emplace(kept, members_.size());
    members_.emplace_back(std::move(kept), entry);
}

bool ActiveEntries::remove(const std::string& name) {
    const auto found = positions_.find(name);
    if (found == positions_.end()) {
        return false;
    }
    // Erasing shifts every later member down by one, which leaves their stored positions stale, so
    // the whole map is rebuilt.
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(found->second));
    reindex();
    return true;
}

void ActiveEntries::keepOnly(const std::vector<bool>& keeps) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        // A flag missing past the end of keeps counts as false. With keeps {true, false, true},
        // member 2 moves to slot 1 and two members remain.
        if (i < keeps.size() && keeps[i]) {
            if (kept != i) {
                members_[kept] = std::move(members_[i]);
            }
            ++kept;
        }
    }
    members_.resize(kept);
    reindex();
}

XmlRpcValue ActiveEntries::toStruct() const {
    XmlRpcValue active = XmlRpcValue::newStruct();
    for (const Member& member : members_) {
        active.setMember(member.first, member.second);
    }
    return active;
}

void ActiveEntries::reindex() {
    positions_.clear();
    positions_.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
        positions_.emplace(members_[i].first, i);
    }
}

}  // namespace key
}  // namespace kelmar
