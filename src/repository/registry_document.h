#pragma once
// The registry document "registry.xml": one XML-RPC struct, stored as the
// xmlrpc-c serialisation of that value alone (no XML declaration, no
// methodResponse around it), members in insertion order. Its members are
// named in registry_members.h; registry_editor.h changes it.
//
// REQUIRES: the caller holds the repository lock (shared to read, exclusive
// to write).

#include <optional>
#include <stdexcept>
#include <string>

#include "repository/active_entries.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

class ExOpenRepositoryRegistry : public std::runtime_error {
  public:
    explicit ExOpenRepositoryRegistry(const std::string& message) : std::runtime_error(message) {}
};

// A read-only load met something it would have to change.
class ExRepositoryRequiresWrite : public std::runtime_error {
  public:
    ExRepositoryRequiresWrite()
        : std::runtime_error("Repository requires writing, but opened in read-only mode") {}
};

// The registry document as the program keeps it: `root` holds every member
// of the root struct, except that "active", where there is one, is an empty
// struct keeping its place among the others; its members are `active`.
struct RegistryDocument {
    XmlRpcValue root = XmlRpcValue::newStruct();
    ActiveEntries active;

    // Whether the root has an "active" member.
    bool hasActive() const;
    // The library's value of the whole document, "active" built in full
    // (quadratic in its members, see active_entries.h).
    XmlRpcValue toValue() const;
    // The document of the library value `root`, a struct.
    static RegistryDocument fromValue(const XmlRpcValue& root);
};

// Parses registry text read from `path` (the path only names the file in
// messages). Throws ExOpenRepositoryRegistry "Empty repository file: " +
// path, or "Cannot parse repository file: \"<path>\".\nXMLRPC error: " + the
// fault string. A root that is not a struct, an "active" that is not a
// struct and a "history" that is not an array of structs are such faults.
XmlRpcValue parseRegistry(const std::string& text, const std::string& path);

// As parseRegistry, giving the document the program keeps; its
// serializeRegistry bytes are those of parseRegistry's value, and so are its
// faults.
RegistryDocument parseRegistryDocument(const std::string& text, const std::string& path);

// Reads and parses the file; a missing file gives an empty struct. Throws
// FilesystemError "Cannot open file" as readRegistryText, else as
// parseRegistry.
XmlRpcValue readRegistry(const std::string& path);

// The text of the file, or nothing when there is no file at `path`. Throws
// FilesystemError "Cannot open file" with the path and errno when something
// is there but cannot be read: a failure other than its absence, a directory
// (EISDIR), a FIFO, socket or device (EINVAL; never opened so as to block);
// FilesystemError fileTooLargeText(kMaxRegistrySize) with EFBIG for a file
// past that bound (read_bounds.h).
std::optional<std::string> readRegistryText(const std::string& path);

// The serialiser's text of `root`; empty for a null handle.
std::string serializeRegistry(const XmlRpcValue& root);

// The serialiser's text of `document.toValue()`, made without building that
// value: each member's bytes are cut from the serialiser's text of a struct
// holding that member alone, and the members of "active" are put between the
// head and the tail of its empty struct. A struct's text is its head, the
// bytes of each member (which depend on that member's name and value alone)
// and its tail, so this is the serialiser's text byte for byte, in time
// linear in the entries.
std::string serializeRegistry(const RegistryDocument& document);

// Serialises `root` and replaces "<repository>/registry.xml" with it
// (replaceRegistry). Throws std::logic_error "Cannot write registry.xml.
// Empty XML string." when there is nothing to write, std::logic_error
// "Cannot write registry.xml. Unreadable XML string: " + fault when the text
// would not read back (a string with characters XML cannot carry, a year
// before 1000), and the
// FilesystemErrors of replaceRegistry.
void writeRegistry(const std::string& repository, const XmlRpcValue& root);

// As writeRegistry, for text already serialised.
void writeRegistryText(const std::string& repository, const std::string& text);

// The checks of writeRegistry alone: the std::logic_errors it throws for
// text that must not replace a good registry.
void checkRegistryText(const std::string& text);

// True only for two values of the same type among int, boolean, double,
// dateTime (raw texts), string and base64 (bytes) with equal values.
bool valuesEqual(const XmlRpcValue& a, const XmlRpcValue& b);

}  // namespace key
}  // namespace kelmar
