#pragma once
// The repository handler that tells the products: every program in the
// repository's "restart" directory is run for every notification and query,
// with the event as its arguments (repository directory, action word, then
// "--name" and value pairs). A failing program never stops the others and
// never fails the operation: its error is appended to the repository's list
// and reported to the logs and on standard error (handler_failure.h).
// Only a handler directory that cannot be listed fails an operation.
//
// Copies that package managers and editors leave in the directory are not
// run (handler_entries.h); each is logged at Info level. A run lasts at most
// the store's "HandlerTimeout" seconds when that is set (see run/exec.h).
//
// Queries follow a feature negotiation: each program is first asked
// "features" and declares a level per operation; the answers are kept for
// the life of the object (a failed "features" run is asked again next time).

#include <boost/filesystem/path.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "handlers/handler_output.h"
#include "handlers/repository_handler.h"

namespace kelmar {
namespace key {

class Handlers : public RepositoryHandler {
  public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    using FeatureCache = std::map<boost::filesystem::path, FeatureLevels>;

    // `directory` is the handler directory (empty until attach); `errors` is
    // the repository's error list. REQUIRES: errors != nullptr and it
    // outlives this object.
    Handlers(const boost::filesystem::path& directory, HandlerErrors* errors);

    void onInstall(const std::string& keyId, const std::string& product,
                   const std::string& replacedId) override;
    void onRemove(const std::string& keyId, const std::string& product,
                  const std::string& instanceId) override;
    void onReschedule(const std::string& keyId, const std::string& updateTime) override;
    ProductMap products() override;
    std::string instanceData(const std::string& instanceId) override;
    std::string newInstance(const std::string& product) override;

    // Takes the repository's directory (nothing else of it).
    void attach(const Repository& repository) override;
    // The work of attach: the handler directory becomes
    // `repositoryDirectory` + "/restart".
    void attachDirectory(const std::string& repositoryDirectory);

    const boost::filesystem::path& directory() const { return directory_; }

    // The level `handler` declares for `feature`; without a declaration
    // "install", "remove", "reschedule" and "products" are 1, others -1.
    // Throws what the "features" run or its parsing throws.
    int featureLevel(const boost::filesystem::path& handler, const std::string& feature);

    // Runs every handler with `action` and the "--name value" pairs; output
    // is discarded, failures are collected.
    void runAll(const std::string& action, const Parameters& parameters);

  private:
    std::string repositoryDirectory() const;
    std::vector<std::string> queryArguments(const boost::filesystem::path& handler,
                                            const std::string& action,
                                            const Parameters& parameters) const;
    // Calls `visit` for each entry of the handler directory but the leftover
    // copies and the programs another user could have changed (reported
    // here), in the file system's order, until it returns false.
    void forEachHandler(const std::function<bool(const boost::filesystem::path&)>& visit) const;
    // Runs `step` for `handler`; a run or protocol failure is appended to the
    // error list and reported.
    void collectFailure(const boost::filesystem::path& handler, const std::function<void()>& step);
    void queryProducts(const boost::filesystem::path& handler, ProductMap& products);

    boost::filesystem::path directory_;
    HandlerErrors* errors_;
    std::shared_ptr<FeatureCache> featureCache_;
};

}  // namespace key
}  // namespace kelmar
