#pragma once
// A fast reader for "registry.xml" in the form the serialiser writes it.
//
// xmlrpc-c's own parser checks every dateTime value with a regular
// expression it compiles anew each time, which makes reading a repository of
// a thousand keys cost several times more than all its key documents. This
// reader takes the text through libxml2 instead, but only as long as it
// holds nothing but what the serialiser itself produces (structs, arrays,
// strings and dateTimes in their canonical form, no attributes, comments,
// entities or stray text). For anything else it declines, and the caller
// hands the text to xmlrpc-c, whose result and fault texts stay the rule.

#include <optional>
#include <string>

#include "repository/registry_document.h"
#include "repository/xmlrpc_value.h"

namespace kelmar {
namespace key {

// The document `text` stands for, or a null handle when the text is not in
// the serialiser's plain form and must go to the full parser. Where it gives
// a value, it is the value xmlrpc-c would give.
XmlRpcValue parseSerializedRegistry(const std::string& text);

// As parseSerializedRegistry, giving the document the program keeps, its
// "active" never built as a library struct. Declines (nothing) where
// parseSerializedRegistry does, and also for a root that is not a struct or
// an "active" that is not one, which the full parser's caller refuses.
std::optional<RegistryDocument> parseSerializedDocument(const std::string& text);

// Whether parseSerializedRegistry would give a value, without building it:
// such a text is one xmlrpc-c reads.
bool isSerializedRegistry(const std::string& text);

}  // namespace key
}  // namespace kelmar
