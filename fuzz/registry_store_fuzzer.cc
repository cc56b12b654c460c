// Feeds arbitrary bytes to the configuration-store parser. The parser must
// either build a store or raise its own format error; anything else (a crash,
// a hang, another exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        registry::Store store = registry::parseStore(bytes, "fuzz.reg");
        // Exercise the lookups on whatever was built.
        if (const registry::Value* value =
                store.findValue("HKLM\\SOFTWARE\\Tarvo\\ZRA Config\\Config", "PRODUCT_ROOT_D")) {
            (void)value->data.size();
        }
        (void)store.hasKey("HKEY_LOCAL_MACHINE\\SOFTWARE");
    } catch (const registry::RegistryFormatError&) {
        // Rejecting malformed input is the expected outcome.
    }
    return 0;
}
