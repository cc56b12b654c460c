/*
 * Reads one member of the registry's "active" struct back as an UnknownKey, and compares key IDs.
 * splitId cuts the ID into number and version, requiredString and optionalString fetch the entry's
 * product, origin and update ticket, and unknownKeyFromEntry combines them, turning every XML-RPC
 * fault into ExKeyNotValid. withoutDots gives the form in which sameKeyId compares two IDs.
 */
#include "repository/active_entry.h"

#include <algorithm>

#include "key/exceptions.h"
#include "repository/registry_members.h"
#include "repository/xmlrpc_env.h"

namespace kelmar {
namespace key {

namespace {

// IDs of this length or more without a "." end in a four-character version.
const std::size_t kShortestWithVersion = 5;
const std::size_t kVersionLength = 4;

// With a dot, the ID is split at the first one: "ABC.12.3" gives "ABC" and "12.3". Without a dot,
// an ID of five or more characters gives its last four as the version ("ABCDEFGH" gives "ABCD" and
// "EFGH"). A shorter ID is halved, with the larger half as the version ("ABC" gives "A" and "BC").
void splitId(const std::string& id, Key& key) {
    const std::size_t dot = id.find('.');
    if (dot != std::string::npos) {
        key.keyNumber = id.substr(0, dot);
        key.keyVersion = id.substr(dot + 1);
        key.noVersionSeparator = false;
        return;
    }
    key.noVersionSeparator = true;
    const std::size_t numberLength =
        id.size() < kShortestWithVersion ? id.size() / 2 : id.size() - kVersionLength;
    key.keyNumber = id.substr(0, numberLength);
    key.keyVersion = id.substr(numberLength);
}

// The library's own lookup of a required member, so that a missing one
// fails with its fault text.
std::string requiredString(const XmlRpcValue& entry, const char* name) {
    XmlRpcEnv env;
    xmlrpc_value* found = nullptr;
    xmlrpc_struct_read_value(env.get(), entry.get(), name, &found);
    env.check();
    return XmlRpcValue::adopt(found).asString();
}

std::string optionalString(const XmlRpcValue& entry, const char* name) {
    const XmlRpcValue value = entry.member(name);
    return value ? value.asString() : std::string();
}

}  // namespace

std::string withoutDots(std::string id) {
    id.erase(std::remove(id.begin(), id.end(), '.'), id.end());
    return id;
}

bool sameKeyId(const std::string& first, const std::string& second) {
    return withoutDots(first) == withoutDots(second);
}

std::shared_ptr<UnknownKey> unknownKeyFromEntry(const std::string& id, const XmlRpcValue& entry) {
    auto key = std::make_shared<UnknownKey>();
    splitId(id, *key);
    try {
        if (!entry) {
            // A null entry takes the same path as a failed lookup, so callers see only
            // ExKeyNotValid.
            throw ExXmlRpcFault(XMLRPC_TYPE_ERROR, "Null XML-RPC value");
        }
        key->productName = requiredString(entry, registry_members::kKeyProductName);
        key->origin = optionalString(entry, registry_members::kFilename);
        key->updateTicket = optionalString(entry, registry_members::kKeyUpdateCookie);
    } catch (const ExXmlRpcFault& fault) {
        throw ExKeyNotValid(fault.what());
    }
    return key;
}

}  // namespace key
}  // namespace kelmar
