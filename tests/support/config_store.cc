/*
 * Builds registry-export text for tests and keeps a store file in a scratch directory that
 * $TARVO_REGISTRY names. ConfigStore replaces the whole file through writeFile. ScratchProduct
 * wraps one store and puts the store's directory first as PRODUCT_ROOT_D when asked. It rewrites
 * the store on each writeConfig.
 */
#include "support/config_store.h"

#include <unistd.h>

#include <cstdio>

#include "support/files.h"

namespace test_support {

std::string dwordValue(const std::string& name, std::uint32_t value) {
    char hex[16];
    // Eight zero-padded lowercase hex digits, so 10 gives "0000000a"; 16 bytes hold them and the
    // NUL.
    std::snprintf(hex, sizeof hex, "%08x", value);
    return "\"" + name + "\"=dword:" + hex;
}

std::string textValue(const std::string& name, const std::string& value) {
    // Name and value are inserted as given, with no escaping of quotes or backslashes.
    return "\"" + name + "\"=\"" + value + "\"";
}

std::string configStoreText(const std::string& body, const std::string& lineEnd) {
    // The line end appears twice, ending the header and forming the empty line before the body.
    return "Windows Registry Editor Version 5.00" + lineEnd + lineEnd + body;
}

std::string configStore(const std::vector<std::string>& valueLines, const std::string& lineEnd) {
    std::string body = kConfigKey + lineEnd;
    for (const std::string& line : valueLines) {
        body += line + lineEnd;
    }
    return configStoreText(body, lineEnd);
}

// Members start in declaration order: path_ needs dir_, and the variable needs path_.
ConfigStore::ConfigStore()
    : dir_("corvent-store"),
      path_(dir_ / "registry.reg"),
      variable_("TARVO_REGISTRY", path_.c_str()) {}

void ConfigStore::write(const std::string& bytes) const {
    writeFile(path_, bytes);
}

void ConfigStore::writeConfig(const std::vector<std::string>& valueLines,
                              const std::string& lineEnd) const {
    write(configStore(valueLines, lineEnd));
}

// The result is ignored, so removing a file that was never written is not an error.
void ConfigStore::remove() const {
    ::unlink(path_.c_str());
}

ScratchProduct::ScratchProduct(const std::vector<std::string>& values, bool withRoot) {
    writeConfig(values, withRoot);
}

void ScratchProduct::writeConfig(const std::vector<std::string>& values, bool withRoot) const {
    std::vector<std::string> lines;
    if (withRoot) {
        // root() is the store's own directory, so PRODUCT_ROOT_D names the directory that holds
        // registry.reg.
        lines.push_back(textValue("PRODUCT_ROOT_D", root()));
    }
    lines.insert(lines.end(), values.begin(), values.end());
    store_.writeConfig(lines);
}

}  // namespace test_support
