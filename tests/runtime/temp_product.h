#pragma once
// A throw-away product installation for runtime tests: a temporary product
// root and a configuration store (registry-export file) that $TARVO_REGISTRY
// points at while the object lives. Both go away with the object.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempProduct {
  public:
    // `values` are value lines of the configuration key (see dword(), text());
    // "PRODUCT_ROOT_D" pointing at root() comes first unless `withRoot` is false.
    explicit TempProduct(const std::vector<std::string>& values = {}, bool withRoot = true) {
        char pattern[] = "/tmp/corvent-services-XXXXXX";
        root_ = mkdtemp(pattern);
        const char* old = getenv("TARVO_REGISTRY");
        hadOld_ = old != nullptr;
        old_ = old ? old : "";
        store_ = root_ + "/registry.reg";
        setenv("TARVO_REGISTRY", store_.c_str(), 1);
        writeConfig(values, withRoot);
    }
    ~TempProduct() {
        if (hadOld_) {
            setenv("TARVO_REGISTRY", old_.c_str(), 1);
        } else {
            unsetenv("TARVO_REGISTRY");
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempProduct(const TempProduct&) = delete;
    TempProduct& operator=(const TempProduct&) = delete;

    // Rewrites the configuration store.
    void writeConfig(const std::vector<std::string>& values, bool withRoot = true) const {
        std::ofstream out(store_, std::ios::trunc);
        out << "Windows Registry Editor Version 5.00\n\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\n";
        if (withRoot) {
            out << text("PRODUCT_ROOT_D", root_) << "\n";
        }
        for (const std::string& line : values) {
            out << line << "\n";
        }
    }

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    static std::string dword(const std::string& name, uint32_t value) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", value);
        return "\"" + name + "\"=dword:" + hex;
    }
    static std::string text(const std::string& name, const std::string& value) {
        return "\"" + name + "\"=\"" + value + "\"";
    }

  private:
    std::string root_;
    std::string store_;
    std::string old_;
    bool hadOld_ = false;
};
