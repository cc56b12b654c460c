#include "xml/document.h"

#include <climits>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "xml/parser_error.h"

namespace kelmar {
namespace xml {

namespace {

// The name libxml2 reports as the "file" of errors in a document from memory.
constexpr const char* kMemoryUrl = "memory";

// Quiet parsing without network access. External DTDs and entities are never
// loaded (no XML_PARSE_DTDLOAD) and entity references stay references (no
// XML_PARSE_NOENT), so a document cannot pull in other files or blow up.
int parserOptions(bool dropBlanks) {
    int options = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;
    if (dropBlanks) {
        options |= XML_PARSE_NOBLANKS;
    }
    return options;
}

// Frees the parser context whichever way the constructor is left.
struct ContextDeleter {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
using ContextHolder = std::unique_ptr<xmlParserCtxt, ContextDeleter>;

ParserError lastError(xmlParserCtxtPtr context) {
    const xmlError* error = xmlCtxtGetLastError(context);
    if (error == nullptr || error->code == XML_ERR_OK) {
        return ParserError("Parser Error: unknown error");
    }
    const std::string file = error->file != nullptr ? error->file : "";
    const std::string message = error->message != nullptr ? error->message : "";
    return ParserError("Parser error in " + file + ":" + std::to_string(error->line) + ": " +
                       message);
}

}  // namespace

Document::Document(const std::string& data, bool dropBlanks) : doc_(nullptr) {
    xmlInitParser();
    // libxml2 takes the size as an int; larger data cannot be handed to it.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        throw ParserError("Parser Error: Cannot create context");
    }
    const int size = static_cast<int>(data.size());
    ContextHolder context(xmlCreateMemoryParserCtxt(data.data(), size));
    if (!context) {
        throw ParserError("Parser Error: Cannot create context");
    }
    doc_ = xmlCtxtReadMemory(context.get(), data.data(), size, kMemoryUrl, nullptr,
                             parserOptions(dropBlanks));
    if (doc_ == nullptr) {
        throw lastError(context.get());
    }
}

Document::~Document() {
    xmlFreeDoc(doc_);
}

std::shared_ptr<Node> Document::root() const {
    return Node::init(xmlDocGetRootElement(doc_));
}

}  // namespace xml
}  // namespace kelmar
