#include "frontend/report/inspection.h"

#include <optional>

#include "repository/key_id_match.h"
#include "repository/repository.h"

namespace report {

namespace key = kelmar::key;

std::vector<std::string> replacedKeyIds(const key::Key& key,
                                        const std::vector<std::shared_ptr<key::Key>>& installed) {
    std::vector<std::string> ids;
    for (const std::shared_ptr<key::Key>& old : installed) {
        // The test an install makes of every installed key, origins not compared.
        if (key::Repository::replaces(*old, key, false)) {
            ids.push_back(old->keyId());
        }
    }
    return ids;
}

Inspection inspectKey(const std::string& source, const key::Key& key,
                      const InstalledRepository& installed) {
    Inspection inspection;
    inspection.source = source;
    inspection.key = describeKey(key);
    inspection.compared = true;
    inspection.repository = installed.directory;
    inspection.replaces = replacedKeyIds(key, installed.keys);
    // The installed key the ID names, as a removal by that ID would find it;
    // one of another product that the ID happens to name (their IDs differ
    // in the dots alone) is another key, which the install refuses to set
    // beside it.
    const std::optional<std::size_t> same = key::findKeyById(installed.keys, key.keyId());
    inspection.installed = same && installed.keys[*same]->productName == key.productName;
    inspection.warnings = installed.warnings;
    return inspection;
}

Inspection inspectKeyAlone(const std::string& source, const key::Key& key,
                           const std::string& reason) {
    Inspection inspection;
    inspection.source = source;
    inspection.key = describeKey(key);
    inspection.reason = reason;
    return inspection;
}

}  // namespace report
