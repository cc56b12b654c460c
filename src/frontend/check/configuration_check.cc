/*
 * Checks the configuration store and the "PRODUCT_ROOT_D" value it holds, appending a problem for
 * each fault found. checkConfiguration takes the store path, lets readProductRoot open it and read
 * the raw value, then tests that value in turn: not a Windows path, absolute once normalised,
 * reachable, a folder, and able to give a repository path. Each test that fails appends one
 * problem and returns at once, so at most one problem about the root is recorded. The repository
 * field is set only when every test passes.
 */
#include "frontend/check/configuration_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "frontend/configuration.h"
#include "runtime/file_io.h"
#include "runtime/product_config.h"
#include "runtime/registry.h"
#include "runtime/registry_store.h"
#include "runtime/root_path.h"
#include "runtime/system_error.h"

namespace check {

namespace file_io = RunTime::file_io;

namespace {

// The store file and why it is that one, so that a wrong TARVO_REGISTRY in
// a cron job or a service unit is seen at once.
std::string storeName(const std::string& store) {
    // An empty TARVO_REGISTRY is reported the same way as an unset one.
    const char* variable = std::getenv("TARVO_REGISTRY");
    if (variable != nullptr && *variable != '\0') {
        return store + " (named by TARVO_REGISTRY)";
    }
    return store + " (the default; TARVO_REGISTRY is not set)";
}

std::string configKeyName() {
    return std::string("[HKEY_LOCAL_MACHINE\\") + RunTime::kConfigKey + "]";
}

void addStoreProblem(Problems& problems, const std::string& store, const std::string& what,
                     const std::string& todo) {
    problems.push_back(
        {kind::kConfigStore,
         "The configuration store " + storeName(store) + " " + what + ": " + todo + ".", store});
}

void addRootProblem(Problems& problems, const std::string& store, const std::string& what,
                    const std::string& todo) {
    problems.push_back({kind::kProductRoot,
                        std::string(RunTime::kProductRootValue) + " in " + storeName(store) + " " +
                            what + ": " + todo + ".",
                        store});
}

const char kSetRoot[] = "set it to the product's folder, an absolute path such as /opt/tarvo";

// The raw "PRODUCT_ROOT_D", or nothing after a problem was recorded.
std::optional<std::string> readProductRoot(Problems& problems, const std::string& store) {
    const char kCreate[] = "create it, or set TARVO_REGISTRY to the store's file";
    // The registry reader would block on a FIFO and read a device without
    // end; only a regular file is a store.
    RunTime::FileDescriptor file;
    // The descriptor only tests that the store is a readable regular file; the value itself is
    // read afterwards by configString, not through it.
    if (const int error = file_io::openFile(store, O_RDONLY, 0, file, file_io::kRegularOnly)) {
        // A permission denial gets the common access wording instead of a store problem, and
        // nothing further is tried.
        if (isDeniedToThisUser(error)) {
            problems.push_back(accessProblem(store, error));
            return std::nullopt;
        }
        addStoreProblem(problems, store, "cannot be read (" + systemErrorText(error) + ")",
                        kCreate);
        return std::nullopt;
    }
    try {
        // The handlers are tried in order, so the general vexception one is reached only when
        // neither earlier one matches. A vosexception with ENOENT is reported as the value missing
        // under the configuration key; any other code is reported as a store that cannot be read.
        return RunTime::configString(RunTime::kProductRootValue);
    } catch (const registry::RegistryFormatError& error) {
        addStoreProblem(problems, store, "cannot be parsed (" + error.message() + ")",
                        "correct the file");
    } catch (const vosexception& error) {
        if (error.code() != ENOENT) {
            addStoreProblem(problems, store, "cannot be read (" + error.message() + ")", kCreate);
        } else {
            addRootProblem(problems, store, "is missing under " + configKeyName(),
                           std::string("add it as a string value; ") + kSetRoot);
        }
    } catch (const vexception& error) {
        addRootProblem(problems, store, "is not a string value (" + error.message() + ")",
                       std::string("write it as a string value; ") + kSetRoot);
    }
    return std::nullopt;
}

}  // namespace

// "C:\x" and "c:/x" match through the drive letter, "\\server\share" through the prefix test
// (rfind at position 0 is a starts-with test), and "/opt/tarvo" matches neither.
bool isWindowsPath(const std::string& value) {
    const bool driveLetter =
        value.size() >= 2 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':';
    return driveLetter || value.rfind("\\\\", 0) == 0;
}

Configuration checkConfiguration(Problems& problems) {
    Configuration found;
    found.store = registry::storePath();
    const std::optional<std::string> value = readProductRoot(problems, found.store);
    if (!value) {
        return found;
    }
    // The raw value is tested before normalising, so the message quotes exactly what the store
    // holds.
    if (isWindowsPath(*value)) {
        addRootProblem(problems, found.store, "is \"" + *value + "\", a Windows path", kSetRoot);
        return found;
    }
    const std::string root = RunTime::normaliseRootPath(*value);
    // A value that normalises to nothing is treated as relative, and the empty check keeps root[0]
    // from being read.
    if (root.empty() || root[0] != '/') {
        addRootProblem(problems, found.store, "is \"" + *value + "\", not an absolute path",
                       kSetRoot);
        return found;
    }
    struct stat status;
    // The stat follows symbolic links, so a link to a folder passes and a dangling link is
    // reported as unreachable.
    if (const int error = file_io::statPath(root, status, true)) {
        addRootProblem(
            problems, found.store,
            "names " + root + ", which cannot be reached (" + systemErrorText(error) + ")",
            std::string(kSetRoot) + ", or restore that folder");
        return found;
    }
    if (!S_ISDIR(status.st_mode)) {
        addRootProblem(problems, found.store, "names " + root + ", which is not a folder",
                       kSetRoot);
        return found;
    }
    // Even a root that is an existing folder can still fail here; that failure is recorded as a
    // root problem and leaves the repository empty.
    try {
        found.repository = getRepositoryPath();
    } catch (const vexception& error) {
        addRootProblem(problems, found.store,
                       "names a folder below which no path can be formed (" + error.message() + ")",
                       kSetRoot);
    }
    return found;
}

}  // namespace check
