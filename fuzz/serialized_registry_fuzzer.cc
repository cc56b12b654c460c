// The fast registry reader against xmlrpc-c's parser: whatever the fast
// reader accepts, xmlrpc-c must accept as well, giving the same value (the
// same serialisation, the same dateTime fields); and the check that builds
// nothing must accept exactly what the reader accepts.
//
// The document the program keeps ("active" apart from the library's value)
// against xmlrpc-c's serialiser: the bytes spliced from it must be the
// serialiser's bytes of the library's value, for the documents both readers
// give and for a random document built from the input (any value type, names
// with markup characters, CRs and line breaks, "active" anywhere among the
// root's members) through a random series of entry edits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <xmlrpc-c/base.h>

#include "repository/registry_document.h"
#include "repository/serialized_registry.h"

namespace {

using kelmar::key::XmlRpcValue;

XmlRpcValue parseWithLibrary(const std::string& text) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><params><param>" + text +
        "</param></params></methodResponse>";
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value* result = nullptr;
    int faultCode = 0;
    const char* faultString = nullptr;
    xmlrpc_parse_response2(&env, xml.data(), xml.size(), &result, &faultCode, &faultString);
    const bool failed = env.fault_occurred || faultString != nullptr;
    xmlrpc_env_clean(&env);
    std::free(const_cast<char*>(faultString));
    if (failed) {
        std::abort();  // the fast reader took a text the library refuses
    }
    return XmlRpcValue::adopt(result);
}

// The library refuses to write years before 1970 as text.
std::string textOrFault(const XmlRpcValue& time) {
    try {
        return time.dateTimeText();
    } catch (const kelmar::key::ExXmlRpcFault& fault) {
        return std::string("fault: ") + fault.what();
    }
}

std::string libraryBytes(const XmlRpcValue& value) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_mem_block* block = xmlrpc_mem_block_new(&env, 0);
    xmlrpc_serialize_value(&env, block, value.get());
    if (env.fault_occurred) {
        std::abort();
    }
    std::string text(static_cast<const char*>(xmlrpc_mem_block_contents(block)),
                     xmlrpc_mem_block_size(block));
    xmlrpc_mem_block_free(block);
    xmlrpc_env_clean(&env);
    return text;
}

// The document's spliced bytes must be the library's for its value.
void requireSplicedBytes(const kelmar::key::RegistryDocument& document,
                         const XmlRpcValue& reference) {
    if (kelmar::key::serializeRegistry(document) != libraryBytes(reference)) {
        std::abort();
    }
}

// The input read as a stream of choices; zeros once it is used up.
class Choices {
  public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned next(unsigned range) {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return *data_++ % range;
    }
    bool done() const { return size_ == 0; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

std::string randomName(Choices& choices) {
    static const char kAlphabet[] = "aZ09 <>&\"'\n\r\t;]]>_-.";
    std::string name;
    for (unsigned n = choices.next(7); n > 0; --n) {
        name += kAlphabet[choices.next(sizeof kAlphabet - 1)];
    }
    return name;
}

XmlRpcValue adopted(xmlrpc_value* value, xmlrpc_env& env) {
    if (env.fault_occurred || value == nullptr) {
        std::abort();
    }
    return XmlRpcValue::adopt(value);
}

XmlRpcValue randomValue(Choices& choices, unsigned depth) {
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    switch (choices.next(depth > 2 ? 8 : 10)) {
        case 0:
            return XmlRpcValue::newString(randomName(choices));
        case 1: {
            xmlrpc_datetime parts{};
            parts.Y = 1000 + choices.next(250) * 36;
            parts.M = 1 + choices.next(12);
            parts.D = 1 + choices.next(28);
            parts.h = choices.next(24);
            parts.m = choices.next(60);
            parts.s = choices.next(60);
            return adopted(xmlrpc_datetime_new(&env, parts), env);
        }
        case 2:
            return adopted(xmlrpc_int_new(&env, static_cast<int>(choices.next(256)) - 128), env);
        case 3:
            return adopted(xmlrpc_bool_new(&env, choices.next(2)), env);
        case 4:
            return adopted(
                xmlrpc_double_new(&env, (static_cast<int>(choices.next(256)) - 128) / 7.0), env);
        case 5: {
            unsigned char bytes[8];
            for (unsigned char& byte : bytes) {
                byte = static_cast<unsigned char>(choices.next(256));
            }
            return adopted(xmlrpc_base64_new(&env, choices.next(9), bytes), env);
        }
        case 6:
            return adopted(xmlrpc_i8_new(&env, static_cast<xmlrpc_int64>(choices.next(256)) << 40),
                           env);
        case 7:
            return adopted(xmlrpc_nil_new(&env), env);
        case 8: {
            XmlRpcValue array = XmlRpcValue::newArray();
            for (unsigned n = choices.next(4); n > 0; --n) {
                array.append(randomValue(choices, depth + 1));
            }
            return array;
        }
        default: {
            XmlRpcValue structValue = XmlRpcValue::newStruct();
            for (unsigned n = choices.next(4); n > 0; --n) {
                structValue.setMember(randomName(choices), randomValue(choices, depth + 1));
            }
            return structValue;
        }
    }
}

// The library's struct without the member named exactly `name`.
XmlRpcValue libraryWithout(const XmlRpcValue& structValue, const std::string& name) {
    XmlRpcValue rebuilt = XmlRpcValue::newStruct();
    for (std::size_t i = 0; i < structValue.memberCount(); ++i) {
        const std::pair<std::string, XmlRpcValue> member = structValue.memberAt(i);
        if (member.first != name) {
            rebuilt.setMember(member.first, member.second);
        }
    }
    return rebuilt;
}

// A random root with "active" among its members, then random edits of the
// entries, made to the kept document and to the library's value alike.
void checkRandomDocument(const std::uint8_t* data, std::size_t size) {
    Choices choices(data, size);
    XmlRpcValue root = XmlRpcValue::newStruct();
    XmlRpcValue active = XmlRpcValue::newStruct();
    const unsigned others = choices.next(4);
    const unsigned activeAt = choices.next(others + 2);  // others + 1: no "active"
    for (unsigned i = 0; i <= others; ++i) {
        if (i == activeAt) {
            for (unsigned n = choices.next(12); n > 0; --n) {
                active.setMember(randomName(choices), randomValue(choices, 1));
            }
            root.setMember("active", active);
        } else {
            const std::string name = randomName(choices);
            if (name != "active") {
                root.setMember(name, randomValue(choices, 1));
            }
        }
    }
    kelmar::key::RegistryDocument document = kelmar::key::RegistryDocument::fromValue(root);
    requireSplicedBytes(document, root);
    if (activeAt > others) {
        return;
    }
    while (!choices.done()) {
        const std::string name =
            choices.next(2) == 0 || active.memberCount() == 0
                ? randomName(choices)
                : active.memberAt(choices.next(256) % active.memberCount()).first;
        if (choices.next(3) == 0) {
            document.active.remove(name);
            active = libraryWithout(active, name);
            root.setMember("active", active);
        } else {
            const XmlRpcValue value = randomValue(choices, 2);
            document.active.set(name, value);
            active.setMember(name, value);
        }
        requireSplicedBytes(document, root);
        if (bool(document.active.find(name)) != bool(active.member(name))) {
            std::abort();
        }
    }
}

bool sameDateTimes(const XmlRpcValue& a, const XmlRpcValue& b) {
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case XMLRPC_TYPE_DATETIME: {
            xmlrpc_env env;
            xmlrpc_env_init(&env);
            xmlrpc_datetime first{}, second{};
            xmlrpc_read_datetime(&env, a.get(), &first);
            xmlrpc_read_datetime(&env, b.get(), &second);
            xmlrpc_env_clean(&env);
            return std::memcmp(&first, &second, sizeof first) == 0 &&
                   textOrFault(a) == textOrFault(b);
        }
        case XMLRPC_TYPE_STRUCT:
            for (std::size_t i = 0; i < a.memberCount(); ++i) {
                if (!sameDateTimes(a.memberAt(i).second, b.memberAt(i).second)) {
                    return false;
                }
            }
            return true;
        case XMLRPC_TYPE_ARRAY:
            for (std::size_t i = 0; i < a.itemCount(); ++i) {
                if (!sameDateTimes(a.itemAt(i), b.itemAt(i))) {
                    return false;
                }
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

// The load's reading of any text gives the bytes, or the error, of the
// reading into the library's value.
void checkDocumentReading(const std::string& text) {
    std::string expected;
    try {
        expected = kelmar::key::serializeRegistry(kelmar::key::parseRegistry(text, "r"));
    } catch (const std::exception& failure) {
        expected = std::string("error: ") + failure.what();
    }
    std::string spliced;
    try {
        spliced = kelmar::key::serializeRegistry(kelmar::key::parseRegistryDocument(text, "r"));
    } catch (const std::exception& failure) {
        spliced = std::string("error: ") + failure.what();
    }
    if (spliced != expected) {
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkRandomDocument(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkDocumentReading(text);
    const std::optional<kelmar::key::RegistryDocument> document =
        kelmar::key::parseSerializedDocument(text);
    const XmlRpcValue fast = kelmar::key::parseSerializedRegistry(text);
    // The check without building must agree with the reading.
    if (kelmar::key::isSerializedRegistry(text) != bool(fast)) {
        std::abort();
    }
    if (!fast) {
        return 0;
    }
    const XmlRpcValue full = parseWithLibrary(text);
    if (kelmar::key::serializeRegistry(fast) != kelmar::key::serializeRegistry(full) ||
        !sameDateTimes(fast, full)) {
        std::abort();
    }
    // The document reader declines only what the program's caller refuses:
    // a root or an "active" that is not a struct.
    const bool shaped =
        full.type() == XMLRPC_TYPE_STRUCT &&
        (!full.member("active") || full.member("active").type() == XMLRPC_TYPE_STRUCT);
    if (bool(document) != shaped) {
        std::abort();
    }
    if (document) {
        requireSplicedBytes(*document, full);
        requireSplicedBytes(kelmar::key::RegistryDocument::fromValue(full), full);
    }
    return 0;
}
