/*
 * Runs the whole installation check and collects its problems and notes into one HealthReport. The
 * configuration check comes first, and the repository checks run only when it yields a repository
 * path. Inside checkRepository, a failed folder check stops everything; otherwise the layout check
 * runs, a shared lock is requested, and the remaining checks follow while the ReadLock object
 * stays in scope. The stored keys are read once and handed to the registry, duplicate and expiry
 * checks, and the set of files the registry names feeds the duplicate check.
 */
#include "frontend/check/health_check.h"

#include <cerrno>
#include <set>

#include "frontend/check/configuration_check.h"
#include "frontend/check/handler_check.h"
#include "frontend/check/key_expiry.h"
#include "frontend/check/layout_check.h"
#include "frontend/check/read_lock.h"
#include "frontend/check/registry_check.h"
#include "frontend/check/stored_keys.h"
#include "repository/repository_files.h"
#include "runtime/system_error.h"

namespace check {

namespace files = kelmar::key::repository_files;

namespace {

std::string lockFileProblem(int error) {
    switch (error) {
        case ELOOP:
            return "is a symbolic link";
        case EMLINK:
            return "has other names (hard links)";
        default:
            return "is not a regular file";
    }
}

// "5 s", "0.2 s".
std::string secondsText(std::chrono::milliseconds wait) {
    // Rounds down to tenths of a second: 5000 ms gives 50 tenths and "5 s", 200 ms gives "0.2 s",
    // and 1250 ms gives "1.2 s".
    const long long tenths = wait.count() / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text + " s";
}

// Says why the check went on without the shared lock, where it did.
void reportLock(const std::string& path, const ReadLock& lock, const CheckOptions& options,
                HealthReport& report) {
    // A lock that is held, or a lock file that does not exist, needs no remark. A busy or unusable
    // lock becomes a problem in the report, while a lock that cannot be opened or taken is
    // recorded only as a note.
    switch (lock.state()) {
        case ReadLock::State::kHeld:
        case ReadLock::State::kAbsent:
            return;
        case ReadLock::State::kUnusable:
            report.problems.push_back({kind::kLockFile,
                                       "The lock file " + path + " " +
                                           lockFileProblem(lock.error()) +
                                           ", so every command refuses to lock it and fails: "
                                           "delete it; the next command creates it anew.",
                                       path});
            return;
        case ReadLock::State::kBusy:
            report.problems.push_back(
                {kind::kLockHeld,
                 "Another process held the repository lock " + path + " for more than " +
                     secondsText(options.lockWait) +
                     ", so the repository was checked without it: if no corvent command "
                     "is running, find the holder with fuser " +
                     path + ".",
                 path});
            return;
        case ReadLock::State::kUnreadable:
        case ReadLock::State::kFailed:
            report.notes.push_back("Cannot lock the repository for reading (" + path + ": " +
                                   systemErrorText(lock.error()) + "); checking without the lock.");
            return;
    }
}

void checkRepository(const std::string& repository, const CheckOptions& options,
                     HealthReport& report) {
    Problems& problems = report.problems;
    if (!checkRepositoryFolder(repository, problems)) {
        return;
    }
    checkLayout(repository, problems);
    // The layout check above runs before the lock is requested; every check after this line runs
    // while the ReadLock object exists.
    const std::string lockPath = files::lockPath(repository);
    const ReadLock lock(lockPath, options.lockWait);
    reportLock(lockPath, lock, options, report);
    checkLeftovers(repository, problems);
    const StoredKeys stored = readStoredKeys(repository, problems);
    const std::set<std::string> namedFiles = checkRegistry(repository, stored, problems);
    checkDuplicates(stored.keys, namedFiles, problems);
    checkHandlers(repository, problems);
    // Expiry is checked only when "--expires-within" was given.
    if (options.expiresWithinDays) {
        checkExpiry(stored.keys, options.today, *options.expiresWithinDays, problems);
    }
}

}  // namespace

HealthReport checkInstallation(const CheckOptions& options) {
    HealthReport report;
    const Configuration configuration = checkConfiguration(report.problems);
    report.store = configuration.store;
    report.repository = configuration.repository;
    // Without a usable repository path, the report holds only the configuration problems.
    if (configuration.repository) {
        checkRepository(*configuration.repository, options, report);
    }
    return report;
}

}  // namespace check
