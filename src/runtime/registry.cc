#include "runtime/registry.h"

#include <cerrno>
#include <cstdlib>

#include "runtime/file_io.h"
#include "runtime/registry_store.h"
#include "runtime/system_error.h"

namespace registry {

namespace {

constexpr const char* kDefaultStorePath = "/etc/tarvo/registry.reg";

// A configuration export is a few kilobytes; a store variable that points at
// a device or an endless pipe must not swallow the memory of every reader.
constexpr size_t kMaxStoreSize = 64u << 20;

// The whole file into `bytes`; returns 0 or the errno of the failed step
// (EISDIR for a directory, EFBIG past the cap).
int readWholeFile(const std::string& path, std::string& bytes) {
    return RunTime::file_io::readFile(path, bytes, kMaxStoreSize);
}

std::string rootName(Root root) {
    switch (root) {
        case Root::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
    }
    return "";
}

// What a read of one value found: the value, or the errno saying why there is
// none (ENOENT for a missing store, key or value).
struct Found {
    int error = 0;
    Value value;
};

// The store is read afresh on every call: values such as "Debug" must follow
// edits of the file while the program runs. Both registry views read it alike.
Found findValue(Root root, const std::string& subKey, const std::string& valueName) {
    Found found;
    const std::string path = storePath();
    std::string bytes;
    found.error = readWholeFile(path, bytes);
    if (found.error != 0) {
        return found;
    }
    const Store store = parseStore(bytes, path);
    const Value* value = store.findValue(rootName(root) + "\\" + subKey, valueName);
    if (value == nullptr) {
        found.error = ENOENT;
    } else {
        found.value = *value;
    }
    return found;
}

// findValue, with a context record on a malformed store naming the read.
Found findValueFor(Root root, const std::string& subKey, const std::string& valueName,
                   const std::string& callText, const char* label, int line) {
    try {
        return findValue(root, subKey, valueName);
    } catch (vexception& error) {
        error.addContext(callText, label, line);
        throw;
    }
}

std::string describeRead(const char* reader, const std::string& subKey,
                         const std::string& valueName) {
    return std::string(reader) + " subKey=" + subKey + " value=" + valueName;
}

// %NAME% becomes the environment variable NAME; a reference to a variable
// that is not set stays as written.
std::string expandEnvironment(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('%', pos);
        size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out += value;
        } else {
            out.append(text, open, close - open + 1);
        }
        pos = close + 1;
    }
    return out;
}

uint32_t littleEndian32(const std::string& data) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
    }
    return value;
}

}  // namespace

std::string storePath() {
    const char* path = std::getenv("TARVO_REGISTRY");
    return (path && *path) ? path : kDefaultStorePath;
}

std::string getstr(Root root, const std::string& subKey, const std::string& valueName, int) {
    const std::string callText = describeRead("lookup", subKey, valueName);
    Found found = findValueFor(root, subKey, valueName, callText, "registry::getstr", __LINE__);
    if (found.error != 0) {
        throwSystemError(found.error, callText, "registry::getstr", __LINE__);
    }
    // The string read goes through the same typed lookup as numbers do, so its
    // type error carries that function's label.
    if (found.value.type == kTypeExpandString) {
        return expandEnvironment(found.value.data);
    }
    if (found.value.type != kTypeString) {
        throw vexception("RegGetValue invalid type of '" + valueName, "", "registry::lookup",
                         __LINE__);
    }
    return found.value.data;
}

int lookup(Root root, const std::string& subKey, const std::string& valueName, uint32_t& value,
           int) {
    const std::string callText = describeRead("lookup", subKey, valueName);
    Found found = findValueFor(root, subKey, valueName, callText, "registry::lookup", __LINE__);
    if (found.error != 0) {
        return found.error;
    }
    if (found.value.type != kTypeDword || found.value.data.size() != 4) {
        throw vexception("RegGetValue invalid type of '" + valueName, "", "registry::lookup",
                         __LINE__);
    }
    value = littleEndian32(found.value.data);
    return 0;
}

std::string getBlob(Root root, const std::string& subKey, const std::string& valueName, int) {
    const std::string callText = describeRead("getBlob", subKey, valueName);
    Found found = findValueFor(root, subKey, valueName, callText, "registry::getBlob", __LINE__);
    if (found.error != 0) {
        throwSystemError(found.error, callText, "registry::getBlob", __LINE__);
    }
    if (found.value.type != kTypeBinary) {
        throw vexception("RegQueryValueEx invalid type of '" + valueName, "", "registry::getBlob",
                         __LINE__);
    }
    return found.value.data;
}

}  // namespace registry
