/*
 * Reads, checks, compares and writes the repository registry, which is stored as the serialised
 * text of one XML-RPC value. Parsing first tries the plain serialised form and falls back to
 * xmlrpc-c's response parser, with the text wrapped in a methodResponse envelope. Either way the
 * root must be a struct whose "active" member, if present, is a struct and whose "history" member
 * is an array of structs. A RegistryDocument keeps "active" apart as ActiveEntries, with an empty
 * struct holding its place in root. SplicedText writes that document back by splicing the
 * serialiser's bytes for each member into the placeholder.
 */
#include "repository/registry_document.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include <xmlrpc-c/util.h>

#include "repository/xmlrpc_env.h"

#include "key/filesystem_error.h"
#include "repository/file_replacement.h"
#include "repository/read_bounds.h"
#include "repository/registry_members.h"
#include "repository/serialized_registry.h"
#include "repository/xmlrpc_i8_guard.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace {

const char kXmlDeclarationStart[] = "<?xml";
const char kXmlDeclarationEnd[] = "?>";
// This is the envelope xmlrpc-c's response parser needs around the stored value. The registry's
// own declaration is stripped first, so only this one remains.
const char kResponseHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodResponse><params><param>";
const char kResponseTail[] = "</param></params></methodResponse>";
// 1 GiB, handed to xmlrpc-c as its XML size limit; text read through readRegistryText is already
// bounded at kMaxRegistrySize (64 MiB).
const std::size_t kLargestRegistry = std::size_t(1) << 30;

// The registry text without a leading XML declaration.
std::string withoutDeclaration(const std::string& text) {
    // Only text starting exactly with "<?xml" counts; anything else, including a declaration after
    // leading whitespace, is returned unchanged.
    if (text.compare(0, sizeof(kXmlDeclarationStart) - 1, kXmlDeclarationStart) != 0) {
        return text;
    }
    // The first "?>" ends the declaration: for "<?xml version=\"1.0\"?><value>" the result starts
    // at "<value>".
    const std::size_t end = text.find(kXmlDeclarationEnd);
    if (end == std::string::npos) {
        throw ExXmlRpcFault(XMLRPC_PARSE_ERROR, "Invalid XML declaration");
    }
    return text.substr(end + sizeof(kXmlDeclarationEnd) - 1);
}

// xmlrpc-c refuses texts over 512 KiB by default, which a repository of
// some 1,300 keys reaches; the registry is read whole anyway.
void liftSizeLimit() {
    // A function-local static runs the setting once per process, and the language makes its
    // initialisation thread-safe.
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
    // A parse failure lands in env and throws here. A well-formed fault response instead sets
    // faultString, which the caller must free.
    env.check();
    if (faultString != nullptr) {
        // The fault is built before the string is freed, so its text comes from live memory.
        ExXmlRpcFault fault(faultCode, faultString);
        std::free(const_cast<char*>(faultString));
        throw fault;
    }
    return XmlRpcValue::adopt(result);
}

// Each of these throws the library's type fault when the value is not of
// the kind the repository relies on.
void requireStruct(const XmlRpcValue& value) {
    // The count itself is discarded; the call is made only for its type check.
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
    // Both members are optional: an absent one passes, while a present one of the wrong kind
    // throws.
    if (XmlRpcValue active = root.member(registry_members::kActive)) {
        requireStruct(active);
    }
    if (XmlRpcValue history = root.member(registry_members::kHistory)) {
        requireArrayOfStructs(history);
    }
}

XmlRpcValue parseValue(const std::string& text) {
    const std::string body = withoutDeclaration(text);
    // A null root means the text is not in the plain serialised form, so the full parser gets it
    // inside the response envelope.
    XmlRpcValue root = parseSerializedRegistry(body);
    if (!root) {
        root = parseResponse(kResponseHead + body + kResponseTail);
    }
    checkShape(root);
    return root;
}

RegistryDocument parseDocument(const std::string& text) {
    const std::string body = withoutDeclaration(text);
    // The plain-form path gives a document with "active" already split out, while the fallback
    // parses the whole value and splits it with fromValue.
    if (std::optional<RegistryDocument> document = parseSerializedDocument(body)) {
        checkShape(document->root);
        return std::move(*document);
    }
    const XmlRpcValue root = parseResponse(kResponseHead + body + kResponseTail);
    checkShape(root);
    return RegistryDocument::fromValue(root);
}

// Runs `parse`, its faults turned into the message of a registry that cannot
// be read.
template <typename Parse>
auto parseOrExplain(const std::string& text, const std::string& path, const Parse& parse) {
    // Empty text gets its own message before any parser sees it.
    if (text.empty()) {
        throw ExOpenRepositoryRegistry("Empty repository file: " + path);
    }
    try {
        return parse(text);
    } catch (const ExXmlRpcFault& fault) {
        throw ExOpenRepositoryRegistry("Cannot parse repository file: \"" + path +
                                       "\".\nXMLRPC error: " + fault.what());
    }
}

bool isActive(const std::string& name, const XmlRpcValue& value) {
    // A member named "active" of any other type is treated as an ordinary member and serialised
    // unchanged.
    return name == registry_members::kActive && value.type() == XMLRPC_TYPE_STRUCT;
}

// A document's bytes as the serialiser would write them, put together from
// the serialiser's bytes of one member at a time (see serializeRegistry).
class SplicedText {
  public:
    // The frame is learned from the serialiser itself: everything before "</struct>" in an empty
    // struct becomes head_ and the rest tail_. Each later member's bytes are then cut from a
    // one-member struct by that same frame.
    SplicedText() : block_(newBlock()) {
        const std::string empty = serialized(XmlRpcValue::newStruct());
        const std::size_t tail = empty.find(kStructTail);
        if (tail == std::string::npos) {
            throw std::logic_error("Unexpected serialisation of an empty struct");
        }
        head_ = empty.substr(0, tail);
        tail_ = empty.substr(tail);
        text_ = head_;
    }
    ~SplicedText() { xmlrpc_mem_block_free(block_); }
    SplicedText(const SplicedText&) = delete;
    SplicedText& operator=(const SplicedText&) = delete;

    void addMember(const std::string& name, const XmlRpcValue& value) {
        // The pointer points into block_, which the next serialisation overwrites, so the bytes
        // are appended at once.
        const std::pair<const char*, std::size_t> bytes = memberBytes(name, value);
        text_.append(bytes.first, bytes.second);
    }

    // "active": the bytes of its member with an empty struct, `entries`
    // spliced in before that struct's tail.
    void addActive(const std::string& name, const ActiveEntries& entries) {
        // Serialising "active" with an empty struct gives its member wrapper, and the entries go
        // in just before that struct's "</struct>". The name before it is "active", so the first
        // "</struct>" found is the empty struct's own.
        const std::string member = memberText(name, XmlRpcValue::newStruct());
        const std::size_t cut = member.find(kStructTail);
        if (cut == std::string::npos) {
            throw std::logic_error("Unexpected serialisation of an empty struct");
        }
        text_.append(member, 0, cut);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Entries are added in ActiveEntries' order, one serialisation each, which keeps the
            // memory use per step to one member.
            addMember(entries.at(i).first, entries.at(i).second);
        }
        text_.append(member, cut, std::string::npos);
    }

    std::string finish() {
        text_ += tail_;
        // Moves text_ out, so the object holds nothing useful after this call.
        return std::move(text_);
    }

  private:
    static constexpr char kStructTail[] = "</struct>";

    static xmlrpc_mem_block* newBlock() {
        XmlRpcEnv env;
        xmlrpc_mem_block* block = xmlrpc_mem_block_new(env.get(), 0);
        env.check();
        return block;
    }

    // The serialiser's text of `value`, left in the block.
    std::pair<const char*, std::size_t> serializeToBlock(const XmlRpcValue& value) {
        XmlRpcEnv env;
        // The block is emptied first because xmlrpc_serialize_value appends to it; without this,
        // every member would carry the text of the ones before.
        xmlrpc_mem_block_resize(env.get(), block_, 0);
        env.check();
        xmlrpc_serialize_value(env.get(), block_, value.get());
        env.check();
        return {static_cast<const char*>(xmlrpc_mem_block_contents(block_)),
                xmlrpc_mem_block_size(block_)};
    }

    std::string serialized(const XmlRpcValue& value) {
        const std::pair<const char*, std::size_t> bytes = serializeToBlock(value);
        return std::string(bytes.first, bytes.second);
    }

    // The member's bytes in the serialiser's text of a struct holding it
    // alone, which the block holds until the next serialisation.
    std::pair<const char*, std::size_t> memberBytes(const std::string& name,
                                                    const XmlRpcValue& value) {
        XmlRpcValue alone = XmlRpcValue::newStruct();
        alone.setMember(name, value);
        const std::pair<const char*, std::size_t> bytes = serializeToBlock(alone);
        // The member's bytes are what lies between head and tail. For example, with a 100-byte
        // head, a 30-byte tail and a 190-byte serialisation, they are the 60 bytes from offset
        // 100.
        const std::size_t frame = head_.size() + tail_.size();
        // A serialisation framed any other way would make the splice produce different bytes than
        // the serialiser would, so it throws instead.
        if (bytes.second < frame ||
            head_.compare(0, head_.size(), bytes.first, head_.size()) != 0 ||
            tail_.compare(0, tail_.size(), bytes.first + bytes.second - tail_.size(),
                          tail_.size()) != 0) {
            throw std::logic_error("Unexpected serialisation of a struct");
        }
        return {bytes.first + head_.size(), bytes.second - frame};
    }

    std::string memberText(const std::string& name, const XmlRpcValue& value) {
        const std::pair<const char*, std::size_t> bytes = memberBytes(name, value);
        return std::string(bytes.first, bytes.second);
    }

    xmlrpc_mem_block* block_;
    std::string head_;
    std::string tail_;
    std::string text_;
};

// Reads both values with the same xmlrpc-c reader and compares the results; a failed read throws
// through env.check().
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

bool RegistryDocument::hasActive() const {
    return root.hasMember(registry_members::kActive);
}

// Rebuilds the full value in root's member order, putting active's struct back in place of the
// placeholder.
XmlRpcValue RegistryDocument::toValue() const {
    XmlRpcValue value = XmlRpcValue::newStruct();
    const std::size_t count = root.memberCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::pair<std::string, XmlRpcValue> member = root.memberAt(i);
        value.setMember(member.first,
                        isActive(member.first, member.second) ? active.toStruct() : member.second);
    }
    return value;
}

// This reverses toValue: "active" moves into document.active and root keeps an empty struct in its
// place, so the member order survives a round trip.
RegistryDocument RegistryDocument::fromValue(const XmlRpcValue& root) {
    RegistryDocument document;
    const std::size_t count = root.memberCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::pair<std::string, XmlRpcValue> member = root.memberAt(i);
        if (isActive(member.first, member.second)) {
            document.active = ActiveEntries::fromStruct(member.second);
            document.root.setMember(member.first, XmlRpcValue::newStruct());
        } else {
            document.root.setMember(member.first, member.second);
        }
    }
    return document;
}

XmlRpcValue parseRegistry(const std::string& text, const std::string& path) {
    return parseOrExplain(text, path, parseValue);
}

RegistryDocument parseRegistryDocument(const std::string& text, const std::string& path) {
    return parseOrExplain(text, path, parseDocument);
}

// When readRegistryText finds no file, the result is an empty struct, not an error.
XmlRpcValue readRegistry(const std::string& path) {
    const std::optional<std::string> text = readRegistryText(path);
    return text ? parseRegistry(*text, path) : XmlRpcValue::newStruct();
}

std::optional<std::string> readRegistryText(const std::string& path) {
    std::string text;
    const int error = readBoundedFile(path, kMaxRegistrySize, text);
    // Only these three errors mean there is no registry; EFBIG and every other error throw below.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
        return std::nullopt;
    }
    if (error == EFBIG) {
        throw FilesystemError(fileTooLargeText(kMaxRegistrySize), path, EFBIG);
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
    // A null value serialises to "", which writeRegistryText then refuses.
    if (!root) {
        return std::string();
    }
    XmlRpcEnv env;
    xmlrpc_mem_block* block = xmlrpc_mem_block_new(env.get(), 0);
    env.check();
    xmlrpc_serialize_value(env.get(), block, root.get());
    std::string text;
    // The block is freed before env.check() throws, so a failed serialisation does not leak it.
    if (!env.failed()) {
        text.assign(static_cast<const char*>(xmlrpc_mem_block_contents(block)),
                    xmlrpc_mem_block_size(block));
    }
    xmlrpc_mem_block_free(block);
    env.check();
    return text;
}

std::string serializeRegistry(const RegistryDocument& document) {
    // Walks root in its own order, so "active" keeps its place among the other members.
    SplicedText text;
    const std::size_t count = document.root.memberCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::pair<std::string, XmlRpcValue> member = document.root.memberAt(i);
        if (isActive(member.first, member.second)) {
            text.addActive(member.first, document.active);
        } else {
            text.addMember(member.first, member.second);
        }
    }
    return text.finish();
}

void writeRegistry(const std::string& repository, const XmlRpcValue& root) {
    writeRegistryText(repository, serializeRegistry(root));
}

void writeRegistryText(const std::string& repository, const std::string& text) {
    // The check runs before replaceRegistry, so text that would not read back never replaces the
    // file.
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
        // Text in the plain form is only recognised here; other text goes through parseValue, and
        // so through its shape check as well.
        if (!isSerializedRegistry(text)) {
            parseValue(text);
        }
    } catch (const ExXmlRpcFault& fault) {
        throw std::logic_error(std::string("Cannot write registry.xml. Unreadable XML string: ") +
                               fault.what());
    }
}

bool valuesEqual(const XmlRpcValue& a, const XmlRpcValue& b) {
    // Null values and values of differing types compare unequal. So do types not listed below,
    // such as structs and arrays, even when compared with themselves.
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
            // Date-times are compared by their text form, not by the instant they name.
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
