#include "repository/audit_trail.h"

#include <cstdio>

#include "runtime/log_level.h"
#include "runtime/log_manager.h"

namespace kelmar {
namespace key {

namespace {

std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string named(const AuditedKey& key) {
    std::string text = printable(key.id) + " (product " + printable(key.product);
    if (!key.instanceId.empty()) {
        text += ", instance " + printable(key.instanceId);
    }
    return text + ")";
}

}  // namespace

AuditedKey auditedKey(const Key& key) {
    return {key.keyId(), key.productName, key.instanceId};
}

std::string installedLine(const AuditedKey& key, const std::vector<AuditedKey>& replaced) {
    std::string line = "installed key " + named(key);
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        line += (i == 0 ? " replacing " : ", ") + named(replaced[i]);
    }
    return line;
}

std::string removedLine(const AuditedKey& key) {
    return "removed key " + named(key);
}

void recordAuditLine(const std::string& line) noexcept {
    LogManager::instance().writeRecorded(Info, line);
}

}  // namespace key
}  // namespace kelmar
