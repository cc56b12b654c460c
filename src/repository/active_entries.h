#pragma once
// The members of the registry's "active" struct, kept apart from the
// library's value model.
//
// "active" holds one member per installed key, so it reaches thousands. The
// struct of xmlrpc-c 1.33 adds a member only after comparing its name with
// every member it already holds, and cannot take one out: building "active"
// as a library struct when the registry is read, and building it again
// whenever an entry is dropped or removed, cost time growing with the square
// of the entries and made a registry of 10,000 entries spend most of a
// command there. Here the members are kept in their order with an index by
// name, and written by splicing the library's own bytes for each member
// (registry_document.h), so the file stays byte for byte what the library
// would write.
//
// Names are kept as the library keeps them: it stores a name given with a
// CR or a CR LF with an LF in their place, so "x\ry", "x\r\ny" and "x\ny" are
// one member. Lookups and insertions normalise the same way.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

class ActiveEntries {
  public:
    using Member = std::pair<std::string, XmlRpcValue>;

    // `name` as the library keeps a member name: every CR LF and every lone
    // CR turned into an LF.
    static std::string libraryName(std::string name);

    // The members of the library struct `active`, in its order. REQUIRES: a
    // struct.
    static ActiveEntries fromStruct(const XmlRpcValue& active);

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    // REQUIRES: index < size().
    const Member& at(std::size_t index) const { return members_[index]; }

    // The entry of the member named `name` (normalised), or a null handle.
    XmlRpcValue find(const std::string& name) const;

    // Sets the member named `name` (normalised) to `entry`: a member of that
    // name keeps its place, a new one goes last, as the library does.
    void set(const std::string& name, const XmlRpcValue& entry);

    // Takes out the member named exactly `name`, keeping the order of the
    // others; nothing when there is none. Returns whether one went.
    bool remove(const std::string& name);

    // Keeps the members whose flag in `keeps` (one per member, in order) is
    // set, in their order.
    void keepOnly(const std::vector<bool>& keeps);

    // The library struct of these members. Its build is quadratic in the
    // members: for readers that need the library's value, not for the load.
    XmlRpcValue toStruct() const;

  private:
    void reindex();

    std::vector<Member> members_;
    std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace key
}  // namespace kelmar
