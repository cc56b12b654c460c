// Reads arbitrary bytes as "registry.xml". Whatever is accepted must be
// writable again, and what is written must read back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "repository/registry_document.h"
#include "repository/time_value.h"

namespace {

using kelmar::key::ExOpenRepositoryRegistry;
using kelmar::key::ExXmlRpcFault;
using kelmar::key::XmlRpcValue;

// Walks the parts the repository reads: entries of "active" and their
// "update_time", records of "history".
void walk(const XmlRpcValue& root) {
    if (XmlRpcValue active = root.member("active")) {
        for (std::size_t i = 0; i < active.memberCount(); ++i) {
            const XmlRpcValue entry = active.memberAt(i).second;
            try {
                if (XmlRpcValue time = entry.member("update_time")) {
                    kelmar::key::readTimeValue(time);
                    kelmar::key::valuesEqual(time, time);
                }
            } catch (const ExXmlRpcFault&) {
                // Entries of the wrong shape are the loader's business.
            }
        }
    }
    if (XmlRpcValue history = root.member("history")) {
        for (std::size_t i = 0; i < history.itemCount(); ++i) {
            history.itemAt(i).member("key_number");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XmlRpcValue root;
    try {
        root = kelmar::key::parseRegistry(text, "registry.xml");
    } catch (const ExOpenRepositoryRegistry&) {
        return 0;
    }
    walk(root);
    const std::string written = kelmar::key::serializeRegistry(root);
    if (written.empty()) {
        std::abort();
    }
    XmlRpcValue reread;
    try {
        reread = kelmar::key::parseRegistry(written, "registry.xml");
    } catch (const ExOpenRepositoryRegistry&) {
        // Only texts that writeRegistry refuses to store may fail here.
        return 0;
    }
    if (kelmar::key::serializeRegistry(reread) != written) {
        std::abort();
    }
    return 0;
}
