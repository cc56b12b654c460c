#pragma once
// A product key in memory, whatever document format it came in: the typed
// properties its document declared plus the plain fields the rest of the
// system uses all the time (product, key number, update schedule, ...).
//
// A format's reader builds it in this order: default-construct, store
// rawData, parse the document into properties, fill the plain fields from the
// properties, set origin. After that the key is shared read-only (as
// std::shared_ptr<Key>); only instanceId is later set by the repository.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "key/date.h"
#include "key/key_property.h"
#include "key/property_set.h"

namespace kelmar {
namespace key {

class Key {
  public:
    // getProperty found no record with the requested pair.
    class ExNoProperty : public std::runtime_error {
      public:
        ExNoProperty(const std::string& ns, const std::string& name);
    };

    // getProperty found several records with the requested pair. (The class
    // name is spelled so; callers catch it by this name.)
    class ExMultiplePropertes : public std::runtime_error {
      public:
        ExMultiplePropertes(const std::string& ns, const std::string& name);
    };

    Key() = default;
    virtual ~Key() = default;
    // A key owns its property set (and, in subclasses, its parsed document):
    // it is handed around by shared pointer, never copied.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // The one record with this (namespace, name); ExNoProperty when there is
    // none, ExMultiplePropertes when there are several.
    const KeyProperty& getProperty(const std::string& ns, const std::string& name) const;
    // The same, but null when there is none: readers look up optional
    // properties this way, without an exception for every one a key lacks.
    const KeyProperty* findProperty(const std::string& ns, const std::string& name) const;

    // All properties in document order.
    const PropertySet& properties() const { return properties_; }
    // Called once the reader is done adding properties.
    void shrinkToFit() { properties_.shrinkToFit(); }
    // Called by a reader that knows how many records its document declares.
    void reserveProperties(std::size_t count) { properties_.reserve(count); }

    // Adds a record with an empty comment, applying the legacy names of the
    // property and additional key formats: "license_update_date" and
    // "lim_date" hold YYYYMMDD integers stored as dates ("lim_date" also as
    // "expiration-date"), "key" holds Base64 text stored decoded,
    // "product_name" and "product_version" are also stored as "product" and
    // "version". A value of the wrong kind for the date and "key" names fails
    // with boost::bad_get.
    void setProperty(const std::string& ns, std::string name, PropertyValue value);
    // Without this overload a string literal would become a bool value.
    void setProperty(const std::string& ns, std::string name, const char* value) {
        setProperty(ns, std::move(name), PropertyValue(std::string(value)));
    }

    // Adds a record as it is, without the legacy name rules (the typed
    // property format names its properties explicitly).
    void addProperty(KeyProperty property) { properties_.add(std::move(property)); }
    void clearProperties() { properties_.clear(); }

    // Fills keyNumber, keyVersion and noVersionSeparator from a key number as
    // documents write it: split at the last "."; without one, the last four
    // characters are the version. A text shorter than four characters without
    // a "." throws std::out_of_range.
    void setKeyNumber(const std::string& text);

    // The repository's name for the key: keyNumber + "." + keyVersion, without
    // the "." when the document's key number had none.
    std::string keyId() const;

    std::string productName;            // e.g. "tarvo-win"
    std::string keyNumber;              // key number without its version suffix
    std::string keyVersion;             // version suffix of the key number
    std::string serverUrl;              // key server for updates; readers start from the default
    std::string origin;                 // file the key was read from; empty when read from memory
    std::string rawData;                // the key document exactly as read
    bool noVersionSeparator = false;    // the key number had no "." before its version
    std::string updateTicket;           // credential the key server wants for updates
    Date updateDate;                    // when the key is due for an update; not-a-date until read
    bool multiple = false;              // the key is issued for several product instances
    std::string keyType;                // key type description (typed property format only)
    std::vector<std::string> features;  // feature texts
    std::vector<std::pair<std::string, int>> propertyDescriptions;  // described limits
    std::vector<std::pair<std::string, std::string>> versions;      // (product, from) pairs
    std::string managedBy;                                          // product that manages this key
    std::string instanceId;  // set by the repository for keys with `multiple`

  private:
    PropertySet properties_;
};

}  // namespace key
}  // namespace kelmar
