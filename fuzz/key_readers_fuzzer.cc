// Fuzzes key format detection and every key reader behind it with arbitrary
// bytes, as a key file from outside reaches them.
//
// The readers may refuse input only with the errors their formats define:
// the key library's runtime errors (invalid key, missing or duplicate
// property, bad cast, XML parser errors), the integer rule's bad lexical
// cast, the legacy names' bad get, the date rule's range errors, the key
// number split's out-of-range error and the XML layer's unknown node type.
// Anything else escapes this function and aborts the run: that is a finding.
//
// Every input is also parsed as a plain XML document and read whole through
// the node wrappers, every attribute and every text, as a reader could: what
// that hands out must stay within a small multiple of the input, however its
// entities are declared and used.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/date_time/gregorian/greg_day.hpp>
#include <boost/date_time/gregorian/greg_month.hpp>
#include <boost/date_time/gregorian/greg_year.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/variant.hpp>

#include "key/key.h"
#include "key/key_readers.h"
#include "xml/document.h"
#include "xml/node.h"

namespace {

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads every part of a finished key, so that a key left half-built by a
// reader shows up under the sanitizers.
std::size_t touch(const kelmar::key::Key& key) {
    std::size_t total = key.keyId().size() + key.productName.size() + key.serverUrl.size() +
                        key.updateTicket.size() + key.keyType.size() + key.managedBy.size();
    for (const kelmar::key::KeyProperty& property : key.properties()) {
        total += property.ns().size() + property.name().size() + property.comment().size();
        total += static_cast<std::size_t>(property.value().which());
    }
    for (const std::string& feature : key.features) {
        total += feature.size();
    }
    for (const auto& description : key.propertyDescriptions) {
        total += description.first.size();
    }
    for (const auto& version : key.versions) {
        total += version.first.size() + version.second.size();
    }
    return total;
}

// The bytes handed out by reading every attribute and text below `node`.
// Element kinds the wrappers do not know (an entity reference, a CDATA
// section) end the walk of that element's children, as they end a reader's.
std::size_t readEverything(const kelmar::xml::Node& node) {
    std::size_t total = node.content().size();
    const auto* element = dynamic_cast<const kelmar::xml::Element*>(&node);
    if (element == nullptr) {
        return total;
    }
    for (const kelmar::xml::Attribute& attribute : element->allAttributes()) {
        total += attribute.value.size();
    }
    try {
        for (const std::shared_ptr<kelmar::xml::Node>& child : element->children()) {
            total += readEverything(*child);
        }
    } catch (const std::logic_error& error) {
        if (!startsWith(error.what(), "Node::init(): unknown type ")) {
            throw;
        }
    }
    return total;
}

// The document's own text, decoded to UTF-8, is at most three times its
// bytes; what its entity references expand to adds at most four times.
void checkReadCost(const std::string& data) {
    try {
        kelmar::xml::Document document(data, true);
        if (const std::shared_ptr<kelmar::xml::Node> root = document.root()) {
            if (readEverything(*root) > 7 * data.size() + 64) {
                __builtin_trap();  // reading the tree costs more than the bound allows
            }
        }
    } catch (const std::runtime_error&) {
    }
}

void readOnce(const std::string& data) {
    try {
        std::shared_ptr<kelmar::key::Key> key = kelmar::key::KeyReaders().readKey(data, "fuzz");
        if (!key || key->origin != "fuzz" || key->rawData != data) {
            __builtin_trap();  // a reader returned a key that is not the one it read
        }
        volatile std::size_t sink = touch(*key);
        (void)sink;
    } catch (const std::runtime_error&) {
    } catch (const boost::bad_lexical_cast&) {
    } catch (const boost::bad_get&) {
    } catch (const boost::gregorian::bad_day_of_month&) {
    } catch (const boost::gregorian::bad_month&) {
    } catch (const boost::gregorian::bad_year&) {
    } catch (const std::out_of_range& error) {
        if (std::strcmp(error.what(), "invalid string position") != 0) {
            throw;
        }
    } catch (const std::logic_error& error) {
        if (!startsWith(error.what(), "Node::init(): unknown type ")) {
            throw;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkReadCost(input);
    readOnce(input);
    return 0;
}
