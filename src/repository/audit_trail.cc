#include "repository/audit_trail.h"

#include "runtime/log_level.h"
#include "runtime/log_manager.h"
#include "runtime/visible_text.h"

namespace kelmar {
namespace key {

namespace {

// The audit line goes to the system log and the debug log; an ID or product
// came with the key.
std::string printable(const std::string& text) {
    return RunTime::visibleText(text);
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
