#include "xml/document.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include <libxml/entities.h>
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

// How much the entity references of a document may expand to, all together,
// as a multiple of the document's own size. Entities are not substituted
// while parsing, so libxml2's own amplification checks never see what reads
// cost later; without this bound a few hundred kilobytes that name one large
// entity in every attribute cost gigabytes on each read. A document that uses
// entities for what they are for, a few repeated texts, stays far below it.
constexpr std::uint64_t kMaxEntityExpansion = 4;

// Frees the parser context whichever way the constructor is left.
struct ContextDeleter {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
using ContextHolder = std::unique_ptr<xmlParserCtxt, ContextDeleter>;

struct DocDeleter {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocHolder = std::unique_ptr<xmlDoc, DocDeleter>;

// libxml2 calls entities nested more than 40 deep a loop and fails the parse,
// so a deeper chain than this never reaches the meter; should one, it counts
// as a loop rather than recursing on.
constexpr int kMaxEntityNesting = 64;

// Measures what the entity references left in a parsed tree expand to when
// read. References stay references in the tree, and libxml2 expands them
// afresh on every read of an attribute value or a text, so what a reader
// pays is the sum over every reference of its entity's full text, nested
// entities included. The count stops as soon as it passes the budget: a
// chain of nested entities can stand for more bytes than any integer holds.
class ExpansionMeter {
  public:
    ExpansionMeter(xmlDocPtr doc, std::uint64_t budget) : doc_(doc), over_(budget + 1) {}

    // The total expansion of every reference in the document's elements and
    // attributes, or a value past the budget.
    std::uint64_t documentExpansion() {
        std::uint64_t total = 0;
        // Only element content is walked: the DTD node's children are the
        // declarations themselves, not uses of them.
        walk(doc_->children, [&](xmlNodePtr node) {
            if (node->type == XML_ENTITY_REF_NODE) {
                total = add(total, entityText(node, 0));
            } else if (node->type == XML_ELEMENT_NODE) {
                for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
                     attribute = attribute->next) {
                    for (xmlNodePtr part = attribute->children; part != nullptr;
                         part = part->next) {
                        if (part->type == XML_ENTITY_REF_NODE) {
                            total = add(total, entityText(part, 0));
                        }
                    }
                }
            }
            return total < over_;
        });
        return total;
    }

  private:
    enum class State { kMeasuring, kMeasured };
    struct Measure {
        State state;
        std::uint64_t size;
    };

    std::uint64_t add(std::uint64_t a, std::uint64_t b) const { return std::min(a + b, over_); }

    // Visits `first`, its siblings and, depth first, the children of the
    // elements among them, never the children of an entity reference (they
    // are its declaration). Stops early when `visit` returns false.
    template <typename Visit>
    static void walk(xmlNodePtr first, Visit visit) {
        int levels = 0;  // how far below `first`'s list the walk is
        xmlNodePtr node = first;
        while (node != nullptr) {
            if (!visit(node)) {
                return;
            }
            if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
                node = node->children;
                ++levels;
                continue;
            }
            while (node->next == nullptr && levels > 0) {
                node = node->parent;
                --levels;
            }
            node = node->next;
        }
    }

    // The length of the text an entity reference reads as: the texts of the
    // entity's content, its elements' texts and nested references, as
    // xmlNodeGetContent gathers them.
    std::uint64_t entityText(xmlNodePtr reference, int nesting) {
        xmlEntityPtr entity = xmlGetDocEntity(doc_, reference->name);
        if (entity == nullptr) {
            return 0;
        }
        const auto found = measured_.find(entity);
        if (found != measured_.end()) {
            // An entity met again while its own text is being measured is
            // a loop: it would expand without end.
            return found->second.state == State::kMeasured ? found->second.size : over_;
        }
        if (nesting >= kMaxEntityNesting) {
            return over_;
        }
        measured_[entity] = Measure{State::kMeasuring, 0};
        std::uint64_t size = 0;
        walk(entity->children, [&](xmlNodePtr node) {
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                size = add(size, static_cast<std::uint64_t>(xmlStrlen(node->content)));
            } else if (node->type == XML_ENTITY_REF_NODE) {
                size = add(size, entityText(node, nesting + 1));
            }
            return size < over_;
        });
        measured_[entity] = Measure{State::kMeasured, size};
        return size;
    }

    xmlDocPtr doc_;
    std::uint64_t over_;
    std::unordered_map<xmlEntityPtr, Measure> measured_;
};

std::string expansionRefusal() {
    return "Parser Error: entity references expand to more than " +
           std::to_string(kMaxEntityExpansion) + " times the size of the document";
}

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
    DocHolder doc(xmlCtxtReadMemory(context.get(), data.data(), size, kMemoryUrl, nullptr,
                                    parserOptions(dropBlanks)));
    if (!doc) {
        throw lastError(context.get());
    }
    const std::uint64_t budget = kMaxEntityExpansion * data.size();
    if (ExpansionMeter(doc.get(), budget).documentExpansion() > budget) {
        throw ParserError(expansionRefusal());
    }
    doc_ = doc.release();
}

Document::~Document() {
    xmlFreeDoc(doc_);
}

std::shared_ptr<Node> Document::root() const {
    return Node::init(xmlDocGetRootElement(doc_));
}

}  // namespace xml
}  // namespace kelmar
