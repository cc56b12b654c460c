#pragma once
// Configuration stores (the registry-export text the runtime reads through
// $TARVO_REGISTRY) for tests: builders of the text, a store file of the
// test's own, and a throw-away product installation around one.

#include <cstdint>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

namespace test_support {

inline constexpr char kConfigKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]";
inline constexpr char kCrLf[] = "\r\n";

// Value lines as the export format writes them: "name"=dword:0000000a and
// "name"="value".
std::string dwordValue(const std::string& name, std::uint32_t value);
std::string textValue(const std::string& name, const std::string& value);

// A version 5.00 store: its header line, an empty line, then `body` as it is.
std::string configStoreText(const std::string& body, const std::string& lineEnd = "\n");

// A store holding the configuration key with `valueLines`, each line ended
// by `lineEnd`.
std::string configStore(const std::vector<std::string>& valueLines,
                        const std::string& lineEnd = "\n");

// A store file in a scratch directory, named by $TARVO_REGISTRY while the
// object lives (the variable is put back afterwards). Nothing is written
// until the test says so.
class ConfigStore {
  public:
    ConfigStore();

    // Replaces the file with `bytes` as they are.
    void write(const std::string& bytes) const;
    // Replaces the file with configStore(valueLines, lineEnd).
    void writeConfig(const std::vector<std::string>& valueLines,
                     const std::string& lineEnd = "\n") const;
    void remove() const;

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_.path(); }

  private:
    ScratchDirectory dir_;
    std::string path_;
    ScopedEnvironmentVariable variable_;
};

// A throw-away product installation: a product root holding the store
// "registry.reg", whose configuration names the root as PRODUCT_ROOT_D.
class ScratchProduct {
  public:
    // `values` are value lines of the configuration key; "PRODUCT_ROOT_D"
    // comes first unless `withRoot` is false.
    explicit ScratchProduct(const std::vector<std::string>& values = {}, bool withRoot = true);

    // Rewrites the configuration store.
    void writeConfig(const std::vector<std::string>& values, bool withRoot = true) const;

    const std::string& root() const { return store_.dir(); }
    std::string path(const std::string& relative) const { return root() + "/" + relative; }
    const std::string& storePath() const { return store_.path(); }

  private:
    ConfigStore store_;
};

}  // namespace test_support
