/*
 * Each operation opens a fresh XmlRpcEnv, makes one xmlrpc-c call, turns a fault into
 * ExXmlRpcFault with check(), and only then wraps any returned value with adopt, so a handle never
 * holds a reference from a failed call. Handles share one reference-counted value: copies add a
 * reference, the destructor drops one, and moves hand theirs over.
 */
#include "repository/xmlrpc_value.h"

#include <cstdlib>

#include <xmlrpc-c/util.h>

#include "repository/xmlrpc_env.h"

namespace kelmar {
namespace key {

namespace {

// Strings handed out by the library that the caller must free.
class LibraryString {
  public:
    // Strings the library hands out are freed with std::free when this goes out of scope; str
    // gives an empty string while nothing was handed out.
    ~LibraryString() { std::free(const_cast<char*>(text_)); }
    const char** out() { return &text_; }
    // The length form keeps NUL bytes inside the string, where the plain form would stop at the
    // first one.
    std::string str(std::size_t length) const { return text_ ? std::string(text_, length) : ""; }
    std::string str() const { return text_ ? std::string(text_) : ""; }

  private:
    const char* text_ = nullptr;
};

// Stops a null handle with an XMLRPC_INTERNAL_ERROR fault before it reaches the library.
xmlrpc_value* requireValue(xmlrpc_value* value) {
    if (value == nullptr) {
        throw ExXmlRpcFault(XMLRPC_INTERNAL_ERROR, "Null XML-RPC value");
    }
    return value;
}

}  // namespace

XmlRpcValue::XmlRpcValue(const XmlRpcValue& other) : value_(other.value_) {
    if (value_) {
        xmlrpc_INCREF(value_);
    }
}

XmlRpcValue::XmlRpcValue(XmlRpcValue&& other) noexcept : value_(other.value_) {
    other.value_ = nullptr;
}

// Taking the argument by value lets one body serve copy and move assignment: the old value leaves
// with `other` and is released by its destructor, which also makes self-assignment harmless.
XmlRpcValue& XmlRpcValue::operator=(XmlRpcValue other) noexcept {
    std::swap(value_, other.value_);
    return *this;
}

XmlRpcValue::~XmlRpcValue() {
    if (value_) {
        xmlrpc_DECREF(value_);
    }
}

XmlRpcValue XmlRpcValue::newStruct() {
    XmlRpcEnv env;
    xmlrpc_value* value = xmlrpc_struct_new(env.get());
    env.check();
    return adopt(value);
}

XmlRpcValue XmlRpcValue::newArray() {
    XmlRpcEnv env;
    xmlrpc_value* value = xmlrpc_array_new(env.get());
    env.check();
    return adopt(value);
}

// The length-and-pointer call keeps NUL bytes inside `text`.
XmlRpcValue XmlRpcValue::newString(const std::string& text) {
    XmlRpcEnv env;
    xmlrpc_value* value = xmlrpc_string_new_lp(env.get(), text.size(), text.data());
    env.check();
    return adopt(value);
}

XmlRpcValue XmlRpcValue::newDateTime(const std::string& iso8601) {
    XmlRpcEnv env;
    xmlrpc_value* value = xmlrpc_datetime_new_str(env.get(), iso8601.c_str());
    env.check();
    return adopt(value);
}

xmlrpc_type XmlRpcValue::type() const {
    return xmlrpc_value_type(requireValue(value_));
}

bool XmlRpcValue::hasMember(const std::string& name) const {
    return bool(member(name));
}

// The name is wrapped as a string value for the lookup; a missing member leaves `found` null, so
// the result is a null handle rather than a fault.
XmlRpcValue XmlRpcValue::member(const std::string& name) const {
    XmlRpcValue key = newString(name);
    XmlRpcEnv env;
    xmlrpc_value* found = nullptr;
    xmlrpc_struct_find_value_v(env.get(), requireValue(value_), key.get(), &found);
    env.check();
    return adopt(found);
}

void XmlRpcValue::setMember(const std::string& name, const XmlRpcValue& value) {
    XmlRpcValue key = newString(name);
    XmlRpcEnv env;
    xmlrpc_struct_set_value_v(env.get(), requireValue(value_), key.get(),
                              requireValue(value.get()));
    env.check();
}

std::size_t XmlRpcValue::memberCount() const {
    XmlRpcEnv env;
    int size = xmlrpc_struct_size(env.get(), requireValue(value_));
    env.check();
    return static_cast<std::size_t>(size);
}

// Both the key and the value are adopted, so each reference read out is released with its handle;
// the key is then read back as text.
std::pair<std::string, XmlRpcValue> XmlRpcValue::memberAt(std::size_t index) const {
    XmlRpcEnv env;
    xmlrpc_value* key = nullptr;
    xmlrpc_value* value = nullptr;
    xmlrpc_struct_read_member(env.get(), requireValue(value_), static_cast<unsigned>(index), &key,
                              &value);
    env.check();
    XmlRpcValue keyValue = adopt(key);
    return {keyValue.asString(), adopt(value)};
}

std::size_t XmlRpcValue::itemCount() const {
    XmlRpcEnv env;
    int size = xmlrpc_array_size(env.get(), requireValue(value_));
    env.check();
    return static_cast<std::size_t>(size);
}

XmlRpcValue XmlRpcValue::itemAt(std::size_t index) const {
    XmlRpcEnv env;
    xmlrpc_value* item = nullptr;
    xmlrpc_array_read_item(env.get(), requireValue(value_), static_cast<unsigned>(index), &item);
    env.check();
    return adopt(item);
}

void XmlRpcValue::append(const XmlRpcValue& item) {
    XmlRpcEnv env;
    xmlrpc_array_append_item(env.get(), requireValue(value_), requireValue(item.get()));
    env.check();
}

std::string XmlRpcValue::asString() const {
    XmlRpcEnv env;
    LibraryString text;
    std::size_t length = 0;
    xmlrpc_read_string_lp(env.get(), requireValue(value_), &length, text.out());
    env.check();
    return text.str(length);
}

std::string XmlRpcValue::dateTimeText() const {
    XmlRpcEnv env;
    LibraryString text;
    xmlrpc_read_datetime_str(env.get(), requireValue(value_), text.out());
    env.check();
    return text.str();
}

std::string XmlRpcValue::base64Bytes() const {
    XmlRpcEnv env;
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    xmlrpc_read_base64(env.get(), requireValue(value_), &length, &bytes);
    env.check();
    // The bytes are copied into the result before the library's buffer is freed.
    std::string result(reinterpret_cast<const char*>(bytes), length);
    std::free(const_cast<unsigned char*>(bytes));
    return result;
}

}  // namespace key
}  // namespace kelmar
