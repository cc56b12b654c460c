/*
 * Runs each program of the handler folder for repository events and product queries. Every public
 * operation walks the folder through forEachHandler, which skips leftover copies and untrusted
 * entries, and wraps each handler's work in collectFailure, so one program's failure goes to the
 * shared error list and the walk goes on. Arguments come from queryArguments. Queries first call
 * featureLevel, which caches each handler's parsed "features" answer by path in featureCache_.
 */
#include "handlers/handlers.h"

#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <stdexcept>

#include "handlers/handler_entries.h"
#include "handlers/handler_failure.h"
#include "handlers/handler_trust.h"
#include "run/exec.h"
#include "runtime/file_io.h"
#include "runtime/log_level.h"
#include "runtime/log_manager.h"
#include "runtime/product_config.h"
#include "runtime/vexception.h"

namespace kelmar {
namespace key {
namespace {

const char kFeatures[] = "features";

// Handlers that declare nothing still get the four notification and product features at level 1.
// Any other feature, such as "new_instance", falls to -1, which the callers that require level 1
// skip.
int defaultLevel(const std::string& feature) {
    bool known = feature == "install" || feature == "remove" || feature == "reschedule" ||
                 feature == "products";
    return known ? 1 : -1;
}

void addOption(Handlers::Parameters& parameters, const std::string& name,
               const std::string& value) {
    parameters.emplace_back(name, value);
}

// The store's "HandlerTimeout", read for every run so that an edited store
// counts at once. A value that cannot be read must not keep the products
// from being told: the handler then runs without a limit.
std::chrono::seconds handlerTimeLimit() {
    try {
        return std::chrono::seconds(RunTime::handlerTimeoutSeconds());
    } catch (const vexception& error) {
        LogManager::instance().write(Warning, "HandlerTimeout cannot be read (" + error.message() +
                                                  "); handlers run without a time limit");
    } catch (const std::exception& error) {
        LogManager::instance().write(Warning, std::string("HandlerTimeout cannot be read (") +
                                                  error.what() +
                                                  "); handlers run without a time limit");
    }
    return std::chrono::seconds::zero();
}

std::string runHandler(const boost::filesystem::path& handler,
                       const std::vector<std::string>& args) {
    return run::exec(handler, args, handlerTimeLimit());
}

}  // namespace

Handlers::Handlers(const boost::filesystem::path& directory, HandlerErrors* errors)
    : directory_(directory), errors_(errors), featureCache_(std::make_shared<FeatureCache>()) {
    if (errors_ == nullptr) {
        throw std::invalid_argument("Handlers needs an error list");
    }
}

void Handlers::attachDirectory(const std::string& repositoryDirectory) {
    directory_ = boost::filesystem::path(repositoryDirectory) / "restart";
}

void Handlers::onInstall(const std::string& keyId, const std::string& product,
                         const std::string& replacedId) {
    // Example: onInstall("K2", "P", "K1") runs each handler with install --id K2 --product P
    // --replace K1. With an empty replacedId the "--replace" pair is left out, not sent empty.
    Parameters parameters = {{"id", keyId}, {"product", product}};
    if (!replacedId.empty()) {
        addOption(parameters, "replace", replacedId);
    }
    runAll("install", parameters);
}

void Handlers::onRemove(const std::string& keyId, const std::string& product,
                        const std::string& instanceId) {
    Parameters parameters = {{"id", keyId}, {"product", product}};
    if (!instanceId.empty()) {
        addOption(parameters, "instanceid", instanceId);
    }
    runAll("remove", parameters);
}

void Handlers::onReschedule(const std::string& keyId, const std::string& updateTime) {
    runAll("reschedule", {{"id", keyId}, {"update-time", updateTime}});
}

// The list is built once with an empty first element, and only that element is overwritten per
// handler. The visitor always returns true, so every trusted handler runs even after an earlier
// one failed.
void Handlers::runAll(const std::string& action, const Parameters& parameters) {
    std::vector<std::string> args = queryArguments("", action, parameters);
    forEachHandler([&](const boost::filesystem::path& handler) {
        args[0] = handler.string();
        collectFailure(handler, [&] { runHandler(handler, args); });
        return true;
    });
}

// A failing or unparsable "features" run throws out of here; in the operations below that happens
// inside collectFailure, so this handler is skipped for that query.
int Handlers::featureLevel(const boost::filesystem::path& handler, const std::string& feature) {
    auto cached = featureCache_->find(handler);
    if (cached == featureCache_->end()) {
        // Parsed before it is stored: a failing run or a bad answer caches
        // nothing, so the handler is asked again next time.
        FeatureLevels levels =
            parseFeatureLevels(runHandler(handler, queryArguments(handler, kFeatures, {})));
        cached = featureCache_->emplace(handler, std::move(levels)).first;
    }
    auto declared = cached->second.find(feature);
    return declared != cached->second.end() ? declared->second : defaultLevel(feature);
}

ProductMap Handlers::products() {
    ProductMap products;
    forEachHandler([&](const boost::filesystem::path& handler) {
        collectFailure(handler, [&] { queryProducts(handler, products); });
        return true;
    });
    return products;
}

void Handlers::queryProducts(const boost::filesystem::path& handler, ProductMap& products) {
    // Levels 0 and below -1 skip the handler; -1 and 1 run the query with no version option; 2 and
    // above add "--version 2", so a declared 3 is also asked for version 2.
    int level = featureLevel(handler, "products");
    if (level == 0 || level < -1) {
        return;
    }
    Parameters version;
    if (level >= 2) {
        addOption(version, "version", "2");
    }
    // Text that parseProductLines could not read comes back as the rest; a non-empty rest becomes
    // a runtime_error that collectFailure records.
    std::string rest = parseProductLines(
        runHandler(handler, queryArguments(handler, "products", version)), products);
    if (!rest.empty()) {
        throw std::runtime_error("Invalid output: " + rest);
    }
}

std::string Handlers::instanceData(const std::string& instanceId) {
    std::string answer;
    forEachHandler([&](const boost::filesystem::path& handler) {
        collectFailure(handler, [&] {
            if (featureLevel(handler, "aps_activation_data") == 1) {
                answer = runHandler(handler,
                                    queryArguments(handler, "aps_activation_data",
                                                   {{"version", "1"}, {"instance", instanceId}}));
            }
        });
        // The walk stops at the first non-empty output; an empty output, a failure or a handler
        // without level 1 lets the next one try.
        return answer.empty();
    });
    return answer;
}

std::string Handlers::newInstance(const std::string& product) {
    std::string answer;
    bool answered = false;
    forEachHandler([&](const boost::filesystem::path& handler) {
        collectFailure(handler, [&] {
            if (featureLevel(handler, "new_instance") != 1) {
                return;
            }
            std::string output = runHandler(
                handler,
                queryArguments(handler, "new_instance", {{"version", "1"}, {"product", product}}));
            // The answer must be exactly one line ending in a line feed. "abc\n" gives "abc";
            // "abc" counts as no answer and the walk goes on; "abc\nx" throws, is collected, and
            // the walk also goes on.
            size_t lineFeed = output.find('\n');
            if (lineFeed == std::string::npos) {
                return;  // no answer from this one
            }
            if (lineFeed + 1 != output.size()) {
                throw std::runtime_error("Invalid output: " + output);
            }
            answer = output.substr(0, lineFeed);
            answered = true;
        });
        // The flag, not the text, ends the walk, so a handler printing only a line feed answers
        // with an empty identifier.
        return !answered;
    });
    return answer;
}

std::string Handlers::repositoryDirectory() const {
    return directory_.parent_path().string();
}

std::vector<std::string> Handlers::queryArguments(const boost::filesystem::path& handler,
                                                  const std::string& action,
                                                  const Parameters& parameters) const {
    // Example: handler /r/restart/h, action "reschedule" and {{"id","K"},{"update-time","T"}} give
    // [/r/restart/h, /r, reschedule, --id, K, --update-time, T]. The handler path fills argv[0].
    std::vector<std::string> args = {handler.string(), repositoryDirectory(), action};
    for (const auto& parameter : parameters) {
        args.push_back("--" + parameter.first);
        args.push_back(parameter.second);
    }
    return args;
}

void Handlers::forEachHandler(
    const std::function<bool(const boost::filesystem::path&)>& visit) const {
    std::vector<std::string> names;
    // The non-zero code is thrown as a system error outside any collectFailure, so the whole
    // operation fails.
    if (const int error = RunTime::file_io::listDirectory(directory_.string(), names)) {
        // The type and text a handler directory that cannot be listed has
        // always failed the operation with.
        throw boost::filesystem::filesystem_error(
            "boost::filesystem::directory_iterator::construct", directory_,
            boost::system::error_code(error, boost::system::system_category()));
    }
    for (const std::string& name : names) {
        const boost::filesystem::path entry = directory_ / name;
        if (isLeftoverName(name)) {
            LogManager::instance().write(
                Info, "Handler directory entry " + entry.string() +
                          " skipped: a copy left behind by a package manager or an editor");
            continue;
        }
        // Checked against the effective user on every walk, so a change of owner or mode counts at
        // the next operation. A rejected entry is reported and skipped, and is not added to
        // errors_ here.
        const std::string untrusted = untrustedHandlerReason(entry.string(), ::geteuid());
        if (!untrusted.empty()) {
            reportUntrustedHandler(entry.string(), untrusted);
            continue;
        }
        if (!visit(entry)) {
            return;
        }
    }
}

// ExecFailed is caught first and copied with its own type. Any other runtime_error is recorded as
// a plain runtime_error carrying only its text. Anything else passes out and ends the operation.
void Handlers::collectFailure(const boost::filesystem::path& handler,
                              const std::function<void()>& step) {
    try {
        step();
    } catch (const run::ExecFailed& failure) {
        errors_->push_back(std::make_shared<run::ExecFailed>(failure));
        reportHandlerFailure(handler.string(), failure);
    } catch (const std::runtime_error& failure) {
        errors_->push_back(std::make_shared<std::runtime_error>(failure.what()));
        reportHandlerFailure(handler.string(), failure);
    }
}

}  // namespace key
}  // namespace kelmar
