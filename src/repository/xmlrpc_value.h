#pragma once
// A counted handle on an XML-RPC value of xmlrpc-c's C value model.
//
// The registry document is kept in this model (not in the C++ binding, whose
// struct is a std::map) because its structs keep their members in insertion
// order, and "registry.xml" must list them in the order they were added.
// Copies share the value: changing a struct obtained from a document changes
// the document. Every failing call of the library raises ExXmlRpcFault with
// the library's fault code and text.

#include <cstddef>
#include <string>
#include <utility>

#include <xmlrpc-c/base.h>

#include "repository/xmlrpc_fault.h"

namespace kelmar {
namespace key {

class XmlRpcValue {
  public:
    XmlRpcValue() = default;  // a null handle
    XmlRpcValue(const XmlRpcValue& other);
    XmlRpcValue(XmlRpcValue&& other) noexcept;
    XmlRpcValue& operator=(XmlRpcValue other) noexcept;
    ~XmlRpcValue();

    // Takes over one reference the caller owns.
    static XmlRpcValue adopt(xmlrpc_value* value) { return XmlRpcValue(value); }

    static XmlRpcValue newStruct();
    static XmlRpcValue newArray();
    static XmlRpcValue newString(const std::string& text);
    // Fails with the library's fault when it rejects the text.
    static XmlRpcValue newDateTime(const std::string& iso8601);

    explicit operator bool() const { return value_ != nullptr; }
    xmlrpc_value* get() const { return value_; }
    // REQUIRES: not null.
    xmlrpc_type type() const;

    // Structs. `member` gives a null handle when the struct has no such
    // member; setting an existing member keeps its position.
    bool hasMember(const std::string& name) const;
    XmlRpcValue member(const std::string& name) const;
    void setMember(const std::string& name, const XmlRpcValue& value);
    std::size_t memberCount() const;
    std::pair<std::string, XmlRpcValue> memberAt(std::size_t index) const;

    // Arrays.
    std::size_t itemCount() const;
    XmlRpcValue itemAt(std::size_t index) const;
    void append(const XmlRpcValue& item);

    // Scalars; a value of another type is a fault.
    std::string asString() const;
    std::string dateTimeText() const;  // the raw dateTime.iso8601 text
    std::string base64Bytes() const;

  private:
    explicit XmlRpcValue(xmlrpc_value* value) : value_(value) {}
    xmlrpc_value* value_ = nullptr;
};

}  // namespace key
}  // namespace kelmar
