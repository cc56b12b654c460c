/*
 * Parses a registry text with libxml2 before xmlrpc-c sees it, walks every element, and for each
 * <i8> element repeats the library's own text checks, throwing the parse fault the library means
 * to report. Texts the library rejects by itself (empty, or starting with white space) are left to
 * it, as are texts it refuses to read at all.
 */
#include "repository/xmlrpc_i8_guard.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlrpc-c/base.h>
#include <xmlrpc-c/util.h>

#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

namespace {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// Matches either form a prefixed element may take: the whole name "ex:i8", or "i8" with the prefix
// "ex"; an "i8" with no namespace matches too, but one under any other prefix does not.
bool isI8Element(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) {
        return false;
    }
    const std::string name = reinterpret_cast<const char*>(node->name);
    const bool extension = node->ns && node->ns->prefix &&
                           std::string(reinterpret_cast<const char*>(node->ns->prefix)) == "ex";
    return name == "ex:i8" || (name == "i8" && (node->ns == nullptr || extension));
}

std::string textOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Why the library's conversion (strtoll, base 10, nothing after the number)
// refuses `text`; empty when it accepts it.
std::string conversionFailure(const std::string& text) {
    // strtoll sets errno only on failure, so it is cleared first; otherwise an ERANGE left over
    // from an earlier call would be taken for this text's.
    errno = 0;
    char* tail = nullptr;
    std::strtoll(text.c_str(), &tail, 10);
    if (errno == ERANGE) {
        return "Number cannot be represented in 64 bits.  Must be in the range "
               "[-9223372036854775808 - 9223372036854775807]";
    }
    // For "12x" the tail points at "x", giving "contains non-numerical junk: 'x'"; a fully numeric
    // text leaves the tail on the terminating NUL.
    if (*tail != '\0') {
        return std::string("contains non-numerical junk: '") + tail + "'";
    }
    return std::string();
}

// The library reports empty texts and texts starting with white space by
// itself; only the conversion failures after those checks are dangerous.
void checkI8Text(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return;
    }
    const std::string failure = conversionFailure(text);
    if (!failure.empty()) {
        throw ExXmlRpcFault(XMLRPC_PARSE_ERROR, "<i8> XML element value '" + text +
                                                    "' invalid because it does not represent "
                                                    "a 64 bit integer.  " +
                                                    failure);
    }
}

void checkTree(const xmlNode* root) {
    // An explicit stack instead of recursion keeps a deeply nested document from exhausting the
    // call stack; children come off it last-first, so with several bad elements the one reported
    // need not be the first in the text.
    std::vector<const xmlNode*> pending{root};
    while (!pending.empty()) {
        const xmlNode* node = pending.back();
        pending.pop_back();
        if (isI8Element(node)) {
            checkI8Text(textOf(node));
        }
        for (const xmlNode* child = node->children; child; child = child->next) {
            pending.push_back(child);
        }
    }
}

}  // namespace

void rejectUnconvertibleI8(const std::string& xml) {
    if (xml.find("i8") == std::string::npos ||
        xml.size() > xmlrpc_limit_get(XMLRPC_XML_SIZE_LIMIT_ID)) {
        return;  // nothing to look at, or the library refuses the text unread
    }
    // NONET keeps the parser off the network, the two quiet flags stop libxml2 from printing, and
    // HUGE lifts its own size limits so that any text within xmlrpc-c's limit is read.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE;
    Document document(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", options));
    if (!document) {
        // Unseen means unchecked: refuse rather than hand it on.
        const xmlError* error = xmlGetLastError();
        std::string message = error && error->message ? error->message : "unknown error";
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        throw ExXmlRpcFault(XMLRPC_PARSE_ERROR, "Not valid XML.  " + message);
    }
    checkTree(xmlDocGetRootElement(document.get()));
}

}  // namespace key
}  // namespace kelmar
