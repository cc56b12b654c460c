#pragma once
// An XML document parsed from bytes in memory; it owns the libxml2 tree that
// the node wrappers point into, so it must outlive every wrapper handed out.
//
// Key documents are outside input. The parser reads them without network
// access, without loading external DTDs or entities and without substituting
// entities, and prints nothing: every problem becomes a ParserError whose
// text is libxml2's own message. References to internal entities stay in the
// tree and are expanded on every read, so a document whose references would
// expand to more than a few times its own size is refused outright.

#include <memory>
#include <string>

#include <libxml/tree.h>

#include "xml/node.h"

namespace kelmar {
namespace xml {

class Document {
  public:
    // Parses the whole of `data`. With `dropBlanks`, whitespace-only text
    // between elements is left out of the tree. Throws ParserError:
    //   "Parser Error: Cannot create context"   (for instance empty data)
    //   "Parser error in memory:<line>: <libxml2 message, line feed kept>"
    //   "Parser Error: unknown error"
    //   "Parser Error: entity references expand to more than 4 times the size
    //    of the document" (every reference counted with its nested ones; a
    //    loop counts as endless)
    Document(const std::string& data, bool dropBlanks);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The root element, or an empty pointer when the document has none.
    std::shared_ptr<Node> root() const;
    // The same without a wrapper: null when there is none. Valid while the
    // document lives.
    xmlNodePtr rootElement() const { return xmlDocGetRootElement(doc_); }

  private:
    xmlDocPtr doc_;
};

}  // namespace xml
}  // namespace kelmar
