#include "repository/serialized_registry.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include <xmlrpc-c/util.h>

#include "repository/registry_members.h"
#include "repository/xmlrpc_env.h"

namespace kelmar {
namespace key {

namespace {

// Thrown inside the walk when the text leaves the plain form.
struct NotPlain {};

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using DocumentHolder = std::unique_ptr<xmlDoc, DocumentFree>;

const char kOpen[] = "<value>";
// Far deeper than any registry the program writes, far below the nesting
// xmlrpc-c refuses.
const unsigned kDeepest = 16;
const char kClose[] = "</value>";

bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool isBlank(const xmlNode* node) {
    if (node->type != XML_TEXT_NODE) {
        return false;
    }
    for (const xmlChar* c = node->content; c && *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') {
            return false;
        }
    }
    return true;
}

void requirePlainElement(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE || node->ns != nullptr || node->properties != nullptr ||
        node->nsDef != nullptr) {
        throw NotPlain();
    }
}

// The element children of `node`, blanks between them skipped; anything
// else (text, comments, CDATA, entity references) leaves the plain form.
std::vector<const xmlNode*> elementChildren(const xmlNode* node) {
    std::vector<const xmlNode*> children;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (isBlank(child)) {
            continue;
        }
        requirePlainElement(child);
        children.push_back(child);
    }
    return children;
}

// The text of an element holding nothing but text.
std::string textOf(const xmlNode* node) {
    std::string text;
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_TEXT_NODE) {
            throw NotPlain();
        }
        text += reinterpret_cast<const char*>(child->content);
    }
    return text;
}

bool digits(const std::string& text, std::size_t from, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// Only "YYYYMMDDThh:mm:ss" with fields in the ranges xmlrpc-c accepts.
xmlrpc_datetime dateTimeParts(const std::string& text) {
    xmlrpc_datetime parts{};
    if (text.size() != 17 || text[8] != 'T' || text[11] != ':' || text[14] != ':' ||
        !digits(text, 0, 4, parts.Y) || !digits(text, 4, 2, parts.M) ||
        !digits(text, 6, 2, parts.D) || !digits(text, 9, 2, parts.h) ||
        !digits(text, 12, 2, parts.m) || !digits(text, 15, 2, parts.s)) {
        throw NotPlain();
    }
    if (parts.M < 1 || parts.M > 12 || parts.D < 1 || parts.D > 31 || parts.h > 23 ||
        parts.m > 59 || parts.s > 59) {
        throw NotPlain();
    }
    return parts;
}

// Builds the values, as xmlrpc-c's parser would.
struct Building {
    using Value = XmlRpcValue;

    static Value string(const std::string& text) { return XmlRpcValue::newString(text); }
    static Value dateTime(const xmlrpc_datetime& parts) {
        XmlRpcEnv env;
        xmlrpc_value* value = xmlrpc_datetime_new(env.get(), parts);
        env.check();
        return XmlRpcValue::adopt(value);
    }
    static Value newStruct() { return XmlRpcValue::newStruct(); }
    static void setMember(Value& in, const std::string& name, const Value& value) {
        in.setMember(name, value);
    }
    static Value newArray() { return XmlRpcValue::newArray(); }
    static void append(Value& in, const Value& item) { in.append(item); }
};

// The test xmlrpc-c puts every string to before it holds it.
void validateString(const std::string& text) {
    XmlRpcEnv env;
    xmlrpc_validate_utf8(env.get(), text.data(), text.size());
    env.check();
}

// The one element a <value> holds.
const xmlNode* typedChild(const xmlNode* value, unsigned depth) {
    if (depth >= kDeepest) {
        throw NotPlain();
    }
    const xmlNode* typed = value->children;
    if (typed == nullptr || typed->next != nullptr) {
        throw NotPlain();
    }
    requirePlainElement(typed);
    return typed;
}

// The <name> and <value> of a struct's <member>.
std::pair<std::string, const xmlNode*> memberParts(const xmlNode* member) {
    const std::vector<const xmlNode*> parts = elementChildren(member);
    if (!named(member, "member") || parts.size() != 2 || !named(parts[0], "name") ||
        !named(parts[1], "value")) {
        throw NotPlain();
    }
    return {textOf(parts[0]), parts[1]};
}

template <typename Policy>
typename Policy::Value valueOf(const xmlNode* value, unsigned depth);

template <typename Policy>
typename Policy::Value structOf(const xmlNode* node, unsigned depth) {
    typename Policy::Value result = Policy::newStruct();
    std::unordered_set<std::string> names;
    for (const xmlNode* member : elementChildren(node)) {
        const auto [name, value] = memberParts(member);
        // xmlrpc-c keeps the last of two members of one name in the place
        // of the first; such a struct is left to it.
        if (!names.insert(name).second) {
            throw NotPlain();
        }
        Policy::setMember(result, name, valueOf<Policy>(value, depth + 1));
    }
    return result;
}

template <typename Policy>
typename Policy::Value arrayOf(const xmlNode* node, unsigned depth) {
    const std::vector<const xmlNode*> data = elementChildren(node);
    if (data.size() != 1 || !named(data[0], "data")) {
        throw NotPlain();
    }
    typename Policy::Value result = Policy::newArray();
    for (const xmlNode* item : elementChildren(data[0])) {
        if (!named(item, "value")) {
            throw NotPlain();
        }
        Policy::append(result, valueOf<Policy>(item, depth + 1));
    }
    return result;
}

template <typename Policy>
typename Policy::Value valueOf(const xmlNode* value, unsigned depth) {
    const xmlNode* typed = typedChild(value, depth);
    if (named(typed, "string")) {
        return Policy::string(textOf(typed));
    }
    if (named(typed, "dateTime.iso8601")) {
        return Policy::dateTime(dateTimeParts(textOf(typed)));
    }
    if (named(typed, "struct")) {
        return structOf<Policy>(typed, depth);
    }
    if (named(typed, "array")) {
        return arrayOf<Policy>(typed, depth);
    }
    throw NotPlain();
}

// The members of "active", whose <value> is `value`, read as structOf
// reads them but into `entries`.
void activeEntriesOf(const xmlNode* value, unsigned depth, ActiveEntries& entries) {
    const xmlNode* typed = typedChild(value, depth);
    if (!named(typed, "struct")) {
        throw NotPlain();
    }
    std::unordered_set<std::string> names;
    for (const xmlNode* member : elementChildren(typed)) {
        const auto [name, entry] = memberParts(member);
        if (!names.insert(name).second) {
            throw NotPlain();
        }
        // The library would test the name as it made it a string.
        validateString(name);
        entries.set(name, valueOf<Building>(entry, depth + 1));
    }
}

// The document whose root <value> is `value`, "active" read into its model.
RegistryDocument documentOf(const xmlNode* value) {
    const xmlNode* typed = typedChild(value, 0);
    if (!named(typed, "struct")) {
        throw NotPlain();
    }
    RegistryDocument document;
    std::unordered_set<std::string> names;
    for (const xmlNode* member : elementChildren(typed)) {
        const auto [name, memberValue] = memberParts(member);
        if (!names.insert(name).second) {
            throw NotPlain();
        }
        if (name == registry_members::kActive) {
            activeEntriesOf(memberValue, 1, document.active);
            document.root.setMember(name, XmlRpcValue::newStruct());
        } else {
            document.root.setMember(name, valueOf<Building>(memberValue, 1));
        }
    }
    return document;
}

bool framedAsValue(const std::string& text) {
    const std::size_t open = sizeof(kOpen) - 1;
    const std::size_t close = sizeof(kClose) - 1;
    return text.size() >= open + close && text.compare(0, open, kOpen) == 0 &&
           text.compare(text.size() - close, close, kClose) == 0;
}

// Parses `text` and hands its root element to `read`; false, `read` not
// called or its result dropped, when the text is not in the plain form.
template <typename Read>
bool readPlainRoot(const std::string& text, const Read& read) {
    // libxml2 may take a NUL byte for the end of the text, where xmlrpc-c
    // refuses the text.
    if (!framedAsValue(text) || text.size() > static_cast<std::size_t>(INT_MAX) ||
        text.find('\0') != std::string::npos) {
        return false;
    }
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    DocumentHolder document(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
    if (!document || document->intSubset != nullptr || document->extSubset != nullptr) {
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(document.get());
    try {
        if (root == nullptr || root->prev != nullptr || root->next != nullptr ||
            !named(root, "value")) {
            throw NotPlain();
        }
        requirePlainElement(root);
        read(root);
        return true;
    } catch (const NotPlain&) {
    } catch (const ExXmlRpcFault&) {
        // A value the library will not hold (a string outside the Basic
        // Multilingual Plane, say): its own parser says what is wrong.
    }
    return false;
}

// Whether the reader above would build a value, decided from the parser's
// events as they come instead of from a tree: the text checked is a whole
// new registry, and a tree of it took megabytes at the very point where a
// change holds the most, and a third as much again as the parse to build,
// walk and free. The rules are the reader's, element by element; the fuzzer
// holds the two to the same answers.
class PlainFormCheck {
  public:
    bool plain() const { return plain_ && started_ && frames_.empty(); }
    void fail() { plain_ = false; }

    void start(const char* name, bool qualified) {
        if (!plain_) {
            return;
        }
        if (qualified) {
            fail();
            return;
        }
        if (frames_.empty()) {
            started_ = true;
            require(std::strcmp(name, "value") == 0);
            pushValue(0);
            return;
        }
        Frame& parent = frames_.back();
        ++parent.children;
        switch (parent.kind) {
            case Kind::kValue:
                startTyped(name, parent.children, parent.depth);
                return;
            case Kind::kStruct:
                require(std::strcmp(name, "member") == 0);
                push(Kind::kMember, parent.depth);
                return;
            case Kind::kMember:
                startMemberPart(name, parent.children, parent.depth);
                return;
            case Kind::kArray:
                require(parent.children == 1 && std::strcmp(name, "data") == 0);
                push(Kind::kData, parent.depth);
                return;
            case Kind::kData:
                require(std::strcmp(name, "value") == 0);
                pushValue(parent.depth + 1);
                return;
            case Kind::kText:
            case Kind::kDateTime:
            case Kind::kName:
                fail();
                return;
        }
    }

    void end() {
        if (!plain_ || frames_.empty()) {
            return;
        }
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        try {
            finish(frame);
        } catch (const NotPlain&) {
            fail();
        } catch (const ExXmlRpcFault&) {
            fail();
        }
    }

    void characters(const char* text, int length) {
        if (!plain_ || frames_.empty() || length <= 0) {
            return;
        }
        Frame& frame = frames_.back();
        switch (frame.kind) {
            case Kind::kText:
            case Kind::kDateTime:
            case Kind::kName:
                frame.text.append(text, static_cast<std::size_t>(length));
                return;
            case Kind::kValue:
                // A value holds its typed element alone, not even blanks.
                fail();
                return;
            default:
                for (int i = 0; i < length; ++i) {
                    const char c = text[i];
                    require(c == ' ' || c == '\t' || c == '\n' || c == '\r');
                }
                return;
        }
    }

  private:
    // kText is a string value.
    enum class Kind { kValue, kText, kDateTime, kStruct, kMember, kName, kArray, kData };
    struct Frame {
        Kind kind;
        unsigned depth;                         // of the innermost value
        unsigned children = 0;                  // element children seen
        std::string text;                       // of a string, dateTime or name
        std::unordered_set<std::string> names;  // of a struct's members
    };

    void require(bool condition) {
        if (!condition) {
            fail();
        }
    }

    void push(Kind kind, unsigned depth) { frames_.push_back(Frame{kind, depth, 0, {}, {}}); }

    void pushValue(unsigned depth) {
        require(depth < kDeepest);
        push(Kind::kValue, depth);
    }

    void startTyped(const char* name, unsigned children, unsigned depth) {
        require(children == 1);
        if (std::strcmp(name, "string") == 0) {
            push(Kind::kText, depth);
        } else if (std::strcmp(name, "dateTime.iso8601") == 0) {
            push(Kind::kDateTime, depth);
        } else if (std::strcmp(name, "struct") == 0) {
            push(Kind::kStruct, depth);
        } else if (std::strcmp(name, "array") == 0) {
            push(Kind::kArray, depth);
        } else {
            fail();
        }
    }

    void startMemberPart(const char* name, unsigned children, unsigned depth) {
        if (children == 1 && std::strcmp(name, "name") == 0) {
            push(Kind::kName, depth);
        } else if (children == 2 && std::strcmp(name, "value") == 0) {
            pushValue(depth + 1);
        } else {
            fail();
        }
    }

    void finish(Frame& frame) {
        switch (frame.kind) {
            case Kind::kValue:
                require(frame.children == 1);
                return;
            case Kind::kText:
                validateString(frame.text);
                return;
            case Kind::kDateTime:
                dateTimeParts(frame.text);
                return;
            case Kind::kName:
                validateString(frame.text);
                // The struct around the member: xmlrpc-c keeps the last of
                // two members of one name in the place of the first.
                require(frames_.size() >= 2 &&
                        frames_[frames_.size() - 2].names.insert(frame.text).second);
                return;
            case Kind::kMember:
                require(frame.children == 2);
                return;
            case Kind::kArray:
                require(frame.children == 1);
                return;
            case Kind::kStruct:
            case Kind::kData:
                return;
        }
    }

    std::vector<Frame> frames_;
    bool started_ = false;
    bool plain_ = true;
};

PlainFormCheck& checkOf(void* context) {
    return *static_cast<PlainFormCheck*>(context);
}

void onStart(void* context, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri,
             int namespaces, const xmlChar**, int attributes, int, const xmlChar**) {
    checkOf(context).start(
        reinterpret_cast<const char*>(name),
        prefix != nullptr || uri != nullptr || namespaces != 0 || attributes != 0);
}

void onEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    checkOf(context).end();
}

void onCharacters(void* context, const xmlChar* text, int length) {
    checkOf(context).characters(reinterpret_cast<const char*>(text), length);
}

// Comments, processing instructions, CDATA sections, entity references and
// document types: none of them is in the plain form.
void onComment(void* context, const xmlChar*) {
    checkOf(context).fail();
}
void onInstruction(void* context, const xmlChar*, const xmlChar*) {
    checkOf(context).fail();
}
void onCData(void* context, const xmlChar*, int) {
    checkOf(context).fail();
}
void onReference(void* context, const xmlChar*) {
    checkOf(context).fail();
}
void onSubset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    checkOf(context).fail();
}
void onError(void*, xmlErrorPtr) {}

// Frees a parser context and any document its parser built.
struct SaxContextRelease {
    void operator()(xmlParserCtxt* context) const {
        if (context->myDoc != nullptr) {
            xmlFreeDoc(context->myDoc);
            context->myDoc = nullptr;
        }
        xmlFreeParserCtxt(context);
    }
};

// Parses with the reader's options, through the check's handlers alone.
bool checkPlain(const std::string& text) {
    PlainFormCheck check;
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = onStart;
    handler.endElementNs = onEnd;
    handler.characters = onCharacters;
    handler.ignorableWhitespace = onCharacters;
    handler.comment = onComment;
    handler.processingInstruction = onInstruction;
    handler.cdataBlock = onCData;
    handler.reference = onReference;
    handler.internalSubset = onSubset;
    handler.externalSubset = onSubset;
    handler.serror = onError;

    const std::unique_ptr<xmlParserCtxt, SaxContextRelease> context(
        xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())));
    if (!context) {
        return false;
    }
    // The context's own handler table (libxml2 frees it with the context)
    // takes the check's handlers.
    *context->sax = handler;
    context->userData = &check;
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (xmlCharEncodingHandler* utf8 = xmlFindCharEncodingHandler("UTF-8")) {
        xmlSwitchToEncoding(context.get(), utf8);
    }
    xmlParseDocument(context.get());
    return context->wellFormed != 0 && check.plain();
}

}  // namespace

XmlRpcValue parseSerializedRegistry(const std::string& text) {
    XmlRpcValue root;
    readPlainRoot(text, [&](const xmlNode* value) { root = valueOf<Building>(value, 0); });
    return root;
}

std::optional<RegistryDocument> parseSerializedDocument(const std::string& text) {
    std::optional<RegistryDocument> document;
    if (!readPlainRoot(text, [&](const xmlNode* value) { document = documentOf(value); })) {
        return std::nullopt;
    }
    return document;
}

bool isSerializedRegistry(const std::string& text) {
    return framedAsValue(text) && text.size() <= static_cast<std::size_t>(INT_MAX) &&
           text.find('\0') == std::string::npos && checkPlain(text);
}

}  // namespace key
}  // namespace kelmar
