#pragma once
// The interface through which a repository tells the products about its
// changes. The repository knows nothing of the products: it calls every
// attached handler after a change and asks them the product-side queries.
// Notifications and queries return normally when a product fails; how the
// failure is kept is up to the implementation (Handlers collects it into the
// repository's HandlerErrors list).

#include <exception>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace kelmar {
namespace key {

class Repository;

// Failures of handler programs, collected in order. The repository owns the
// list; a handler only appends to it.
using HandlerErrors = std::list<std::shared_ptr<std::exception>>;

// Group -> (name -> value). Group "" holds the lines without a group.
using ProductMap = std::map<std::string, std::map<std::string, std::string>>;

class RepositoryHandler {
  public:
    virtual ~RepositoryHandler() = default;

    // A key was installed; `replacedId` is the ID of the key it superseded,
    // empty when none.
    virtual void onInstall(const std::string& keyId, const std::string& product,
                           const std::string& replacedId) = 0;

    // A key was removed; `instanceId` is empty when the key had none.
    virtual void onRemove(const std::string& keyId, const std::string& product,
                          const std::string& instanceId) = 0;

    // A key got a new update time (text form).
    virtual void onReschedule(const std::string& keyId, const std::string& updateTime) = 0;

    // What the products declare about themselves.
    virtual ProductMap products() = 0;

    // Data a product keeps for an instance; empty when no product answered.
    virtual std::string instanceData(const std::string& instanceId) = 0;

    // A fresh instance identifier for `product`; empty when no product answered.
    virtual std::string newInstance(const std::string& product) = 0;

    // Called when the handler is added to `repository`.
    virtual void attach(const Repository& repository) = 0;
};

}  // namespace key
}  // namespace kelmar
