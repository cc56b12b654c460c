#include "repository/registry_document.h"

#include <cerrno>
#include <cstdlib>

#include <xmlrpc-c/util.h>

#include "repository/xmlrpc_env.h"

#include "key/filesystem_error.h"
#include "repository/file_replacement.h"
#include "repository/registry_members.h"
#include "repository/serialized_registry.h"
#include "repository/xmlrpc_i8_guard.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace {

const char kXmlDeclarationStart[] = "<?xml";
const char kXmlDeclarationEnd[] = "?>";
const char kResponseHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><params><param>";
const char kResponseTail[] = "</param></params></methodResponse>";
const std::size_t kLargestRegistry = std::size_t(1) << 30;

// The registry text without a leading XML declaration.
std::string withoutDeclaration(const std::string& text) {
    if (text.compare(0, sizeof(kXmlDeclarationStart) - 1, kXmlDeclarationStart) != 0) {
        return text;
    }
    const std::size_t end = text.find(kXmlDeclarationEnd);
    if (end == std::string::npos) {
        throw ExXmlRpcFault(XMLRPC_PARSE_ERROR, "Invalid XML declaration");
    }
    return text.substr(end + sizeof(kXmlDeclarationEnd) - 1);
}

// xmlrpc-c refuses texts over 512 KiB by default, which a repository of
// some 1,300 keys reaches; the registry is read whole anyway.
void liftSizeLimit() {
    static const bool lifted = [] {
        xmlrpc_limit_set(XMLRPC_XML_SIZE_LIMIT_ID, kLargestRegistry);
        return true;
    }();
    (void)lifted;
}

XmlRpcValue parseResponse(const std::string& xml) {
    liftSizeLimit();
    rejectUnconvertibleI8(xml);
    XmlRpcEnv env;
    xmlrpc_value* result = nullptr;
    int faultCode = 0;
    const char* faultString = nullptr;
    xmlrpc_parse_response2(env.get(), xml.data(), xml.size(), &result, &faultCode, &faultString);
    env.check();
    if (faultString != nullptr) {
        ExXmlRpcFault fault(faultCode, faultString);
        std::free(const_cast<char*>(faultString));
        throw fault;
    }
    return XmlRpcValue::adopt(result);
}

// Each of these throws the library's type fault when the value is not of
// the kind the repository relies on.
void requireStruct(const XmlRpcValue& value) {
    value.memberCount();
}

void requireArrayOfStructs(const XmlRpcValue& value) {
    const std::size_t count = value.itemCount();
    for (std::size_t i = 0; i < count; ++i) {
        requireStruct(value.itemAt(i));
    }
}

void checkShape(const XmlRpcValue& root) {
    requireStruct(root);
    if (XmlRpcValue active = root.member(registry_members::kActive)) {
        requireStruct(active);
    }
    if (XmlRpcValue history = root.member(registry_members::kHistory)) {
        requireArrayOfStructs(history);
    }
}

XmlRpcValue parseValue(const std::string& text) {
    const std::string body = withoutDeclaration(text);
    XmlRpcValue root = parseSerializedRegistry(body);
    if (!root) {
        root = parseResponse(kResponseHead + body + kResponseTail);
    }
    checkShape(root);
    return root;
}

template <typename T>
bool readEqual(void (*read)(xmlrpc_env*, const xmlrpc_value*, T*), const XmlRpcValue& a,
               const XmlRpcValue& b) {
    XmlRpcEnv env;
    T first{};
    T second{};
    read(env.get(), a.get(), &first);
    env.check();
    read(env.get(), b.get(), &second);
    env.check();
    return first == second;
}

}  // namespace

XmlRpcValue parseRegistry(const std::string& text, const std::string& path) {
    if (text.empty()) {
        throw ExOpenRepositoryRegistry("Empty repository file: " + path);
    }
    try {
        return parseValue(text);
    } catch (const ExXmlRpcFault& fault) {
        throw ExOpenRepositoryRegistry("Cannot parse repository file: \"" + path +
                                       "\".\nXMLRPC error: " + fault.what());
    }
}

XmlRpcValue readRegistry(const std::string& path) {
    const std::optional<std::string> text = readRegistryText(path);
    return text ? parseRegistry(*text, path) : XmlRpcValue::newStruct();
}

std::optional<std::string> readRegistryText(const std::string& path) {
    std::string text;
    const int error = RunTime::file_io::readFile(path, text, RunTime::file_io::kNoSizeLimit,
                                                 RunTime::file_io::kRegularOnly);
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
        return std::nullopt;
    }
    // Any other failure is no answer either: taken for "no registry", it
    // would have the next writer build one from "keys" alone and forget the
    // history; a FIFO or directory in its place would be renamed over.
    if (error != 0) {
        throw FilesystemError("Cannot open file", path, error);
    }
    return text;
}

std::string serializeRegistry(const XmlRpcValue& root) {
    if (!root) {
        return std::string();
    }
    XmlRpcEnv env;
    xmlrpc_mem_block* block = xmlrpc_mem_block_new(env.get(), 0);
    env.check();
    xmlrpc_serialize_value(env.get(), block, root.get());
    std::string text;
    if (!env.failed()) {
        text.assign(static_cast<const char*>(xmlrpc_mem_block_contents(block)),
                    xmlrpc_mem_block_size(block));
    }
    xmlrpc_mem_block_free(block);
    env.check();
    return text;
}

void writeRegistry(const std::string& repository, const XmlRpcValue& root) {
    writeRegistryText(repository, serializeRegistry(root));
}

void writeRegistryText(const std::string& repository, const std::string& text) {
    checkRegistryText(text);
    replaceRegistry(repository, text);
}

void checkRegistryText(const std::string& text) {
    if (text.empty()) {
        throw std::logic_error("Cannot write registry.xml. Empty XML string.");
    }
    // The serialiser writes control characters as they are, which no XML
    // parser accepts, and years before 1000 with fewer than four digits,
    // which xmlrpc-c does not read back; such a file would make the whole
    // repository unreadable, so it never replaces a good one.
    // Text in the serialiser's plain form is one xmlrpc-c reads; it is only
    // checked, the rest goes through the full reading.
    try {
        if (!isSerializedRegistry(text)) {
            parseValue(text);
        }
    } catch (const ExXmlRpcFault& fault) {
        throw std::logic_error(std::string("Cannot write registry.xml. Unreadable XML string: ") +
                               fault.what());
    }
}

bool valuesEqual(const XmlRpcValue& a, const XmlRpcValue& b) {
    if (!a || !b || a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case XMLRPC_TYPE_INT:
            return readEqual<int>(xmlrpc_read_int, a, b);
        case XMLRPC_TYPE_BOOL:
            return readEqual<xmlrpc_bool>(xmlrpc_read_bool, a, b);
        case XMLRPC_TYPE_DOUBLE:
            return readEqual<double>(xmlrpc_read_double, a, b);
        case XMLRPC_TYPE_DATETIME:
            return a.dateTimeText() == b.dateTimeText();
        case XMLRPC_TYPE_STRING:
            return a.asString() == b.asString();
        case XMLRPC_TYPE_BASE64:
            return a.base64Bytes() == b.base64Bytes();
        default:
            return false;
    }
}

}  // namespace key
}  // namespace kelmar
