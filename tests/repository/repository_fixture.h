/*
 * Test helpers that build a throw-away repository and read back its state. RepositoryDirectory
 * sets up the layout in a scratch directory and adds a recorder handler; tests then run Repository
 * on path() and inspect registry.xml, keys, backup and the handler log. Each accessor reads the
 * disk afresh on every call. The free functions turn XML-RPC values into names and strings for
 * comparison, and registryWith and its builders write registry text by hand for starting states
 * that are set up without installing.
 */
#pragma once
// A repository directory as an installer sets it up ("info", "keys",
// "backup", "lock", "restart" with a handler program that records its
// arguments), and readers of what ends up on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "repository/registry_document.h"
#include "repository/repository_files.h"
#include "repository/xmlrpc_value.h"
#include "support/files.h"
#include "support/key_documents.h"
#include "support/repository_layout.h"
#include "support/scratch_directory.h"

namespace kelmar {
namespace key {
namespace testing {

using test_support::kKeyNamespace;
using test_support::lines;
using test_support::listDirectory;
using test_support::multipleKey;
using test_support::property;
using test_support::propertyKey;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

// Names come in the struct's stored order, so a test that compares them with a vector also checks
// their order.
inline std::vector<std::string> memberNames(const XmlRpcValue& structValue) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < structValue.memberCount(); ++i) {
        names.push_back(structValue.memberAt(i).first);
    }
    return names;
}

// Returns nullopt when the member is missing. A string member gives its text, and any other type
// goes through dateTimeText(), so one helper reads both plain fields and date-time fields such as
// remove_time.
inline std::optional<std::string> stringOf(const XmlRpcValue& structValue, const char* name) {
    const XmlRpcValue value = structValue.member(name);
    if (!value) {
        return std::nullopt;
    }
    return value.type() == XMLRPC_TYPE_STRING ? value.asString() : value.dateTimeText();
}

// A failed stat gives 0 rather than an error, so a missing file compares as inode 0.
inline ino_t inodeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class RepositoryDirectory {
  public:
    RepositoryDirectory() {
        // The first line of this info text equals kInfoMagic, which the repository checks on open.
        test_support::makeRepositoryLayout(dir_.path(), "qv-key-repository-1.0\nsite 1\n");
        // IFS='|' makes "$*" join the arguments with '|'. Each run appends one such line to
        // handler.log, which is the form installCall in the install tests builds. Mode 0755 lets
        // the script be run.
        dir_.writeFile("restart/recorder",
                       "#!/bin/sh\nIFS='|'\necho \"$*\" >> '" + handlerLog() + "'\n", 0755);
    }

    std::string path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    void makeDirectory(const std::string& name) const { dir_.makeDirectory(name); }
    std::string handlerLog() const { return dir_ / "handler.log"; }
    // No calls when the log does not exist yet.
    std::vector<std::string> handlerCalls() const {
        // Each line is one handler run, with its arguments joined by '|'.
        return lines(test_support::readFileIfExists(handlerLog()).value_or(""));
    }

    // Empty when there is no registry yet.
    std::string registryText() const {
        return test_support::readFileIfExists(dir_ / "registry.xml").value_or("");
    }
    void writeRegistryText(const std::string& text) const {
        writeFile(dir_ / "registry.xml", text);
    }
    // Parses registry.xml on each call, and active() and history() parse it again, so each value
    // shows the disk at the moment of the call.
    XmlRpcValue registry() const { return readRegistry(dir_ / "registry.xml"); }
    XmlRpcValue active() const { return registry().member("active"); }
    XmlRpcValue history() const { return registry().member("history"); }

    std::vector<std::string> storedKeys() const { return listDirectory(dir_ / "keys"); }
    std::vector<std::string> backups() const { return listDirectory(dir_ / "backup"); }
    std::string stored(const std::string& name) const { return readFile(dir_ / ("keys/" + name)); }

    // Stores a key document in "keys" as an earlier install would have.
    std::string storeKey(const std::string& name, const std::string& document) const {
        writeFile(dir_ / ("keys/" + name), document);
        return name;
    }

  private:
    ScratchDirectory dir_{"corvent-repo"};
};

// Registry text with an "active" of the given members (each the XML of one
// struct member) and a "history" of the given records.
inline std::string registryWith(const std::string& activeMembers,
                                const std::string& historyRecords = "") {
    // History comes before active in the text. activeMembers must be complete member elements and
    // historyRecords complete value elements, because both are pasted between the tags unchanged.
    return "<value><struct><member><name>history</name><value><array><data>" + historyRecords +
           "</data></array></value></member><member><name>active</name><value><struct>" +
           activeMembers + "</struct></value></member></struct></value>";
}

inline std::string stringMember(const std::string& name, const std::string& value) {
    return "<member><name>" + name + "</name><value><string>" + value +
           "</string></value></member>";
}

inline std::string activeMember(const std::string& id, const std::string& product,
                                const std::string& filename, const std::string& more = "") {
    // Every entry gets update_time "never", then filename, then key_product_name, the member order
    // an install writes. more adds further members at the end, unescaped.
    return "<member><name>" + id + "</name><value><struct>" + stringMember("update_time", "never") +
           stringMember("filename", filename) + stringMember("key_product_name", product) + more +
           "</struct></value></member>";
}

inline std::string historyRecord(const std::string& keyNumber, const std::string& more = "") {
    // Every record names the same product. more carries extra fields such as a filename, which the
    // purge test uses to plant names that point outside backup.
    return "<value><struct>" + stringMember("key_number", keyNumber) +
           stringMember("key_product_name", "tarvo-addon") + more + "</struct></value>";
}

}  // namespace testing
}  // namespace key
}  // namespace kelmar
