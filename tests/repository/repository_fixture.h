#pragma once
// A repository directory as an installer sets it up ("info", "keys",
// "backup", "lock", "restart" with a handler program that records its
// arguments), small key documents and readers of what ends up on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "repository/registry_document.h"
#include "repository/repository_files.h"
#include "repository/scratch_directory.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {
namespace testing {

inline const char kKeyNamespace[] = "http://tarvo.example/xsd/product-key-1.x.xsd";

inline std::string property(const std::string& name, const std::string& value) {
    return "<property><name>" + name + "</name><value>" + value + "</value></property>";
}

// A document of the property key format; `extra` adds property elements.
inline std::string propertyKey(const std::string& number, const std::string& product,
                               const std::string& extra = "") {
    return std::string("<?xml version=\"1.0\"?><doc><key xmlns=\"") + kKeyNamespace +
           "\"><properties>" + property("key-number", "\"" + number + "\"") +
           property("product", "\"" + product + "\"") + extra + "</properties></key></doc>";
}

// A typed-property document of a key issued for several instances.
inline std::string multipleKey(const std::string& number, const std::string& version,
                               const std::string& product) {
    return "<license format=\"brightloom-2\">"
           "<product type=\"string\">" +
           product +
           "</product>"
           "<key-number type=\"string\">" +
           number +
           "</key-number>"
           "<key-version type=\"string\">" +
           version +
           "</key-version>"
           "<multiple type=\"boolean\">true</multiple>"
           "<update-ticket type=\"string\">ticket-" +
           number +
           "</update-ticket>"
           "<description><keytype>Test</keytype></description></license>";
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

inline std::vector<std::string> memberNames(const XmlRpcValue& structValue) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < structValue.memberCount(); ++i) {
        names.push_back(structValue.memberAt(i).first);
    }
    return names;
}

inline std::optional<std::string> stringOf(const XmlRpcValue& structValue, const char* name) {
    const XmlRpcValue value = structValue.member(name);
    if (!value) {
        return std::nullopt;
    }
    return value.type() == XMLRPC_TYPE_STRING ? value.asString() : value.dateTimeText();
}

inline ino_t inodeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class RepositoryDirectory {
  public:
    RepositoryDirectory() {
        for (const char* name : {"keys", "backup", "lock", "restart"}) {
            dir_.makeDirectory(name);
        }
        writeFile(dir_ / "info", "qv-key-repository-1.0\nsite 1\n");
        const std::string handler = dir_ / "restart/recorder";
        writeFile(handler, "#!/bin/sh\nIFS='|'\necho \"$*\" >> '" + handlerLog() + "'\n");
        ::chmod(handler.c_str(), 0755);
    }

    std::string path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    void makeDirectory(const std::string& name) const { dir_.makeDirectory(name); }
    std::string handlerLog() const { return dir_ / "handler.log"; }
    std::vector<std::string> handlerCalls() const { return lines(readFile(handlerLog())); }

    std::string registryText() const { return readFile(dir_ / "registry.xml"); }
    void writeRegistryText(const std::string& text) const {
        writeFile(dir_ / "registry.xml", text);
    }
    XmlRpcValue registry() const { return readRegistry(dir_ / "registry.xml"); }
    XmlRpcValue active() const { return registry().member("active"); }
    XmlRpcValue history() const { return registry().member("history"); }

    std::vector<std::string> storedKeys() const { return entriesOf(dir_ / "keys"); }
    std::vector<std::string> backups() const { return entriesOf(dir_ / "backup"); }
    std::string stored(const std::string& name) const { return readFile(dir_ / ("keys/" + name)); }

    // Stores a key document in "keys" as an earlier install would have.
    std::string storeKey(const std::string& name, const std::string& document) const {
        writeFile(dir_ / ("keys/" + name), document);
        return name;
    }

  private:
    ScratchDirectory dir_;
};

// Registry text with an "active" of the given members (each the XML of one
// struct member) and a "history" of the given records.
inline std::string registryWith(const std::string& activeMembers,
                                const std::string& historyRecords = "") {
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
    return "<member><name>" + id + "</name><value><struct>" + stringMember("update_time", "never") +
           stringMember("filename", filename) + stringMember("key_product_name", product) + more +
           "</struct></value></member>";
}

inline std::string historyRecord(const std::string& keyNumber, const std::string& more = "") {
    return "<value><struct>" + stringMember("key_number", keyNumber) +
           stringMember("key_product_name", "tarvo-addon") + more + "</struct></value>";
}

}  // namespace testing
}  // namespace key
}  // namespace kelmar
