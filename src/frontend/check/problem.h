#pragma once
// One thing wrong with the installation, as the health check reports it: a
// stable word for the kind (scripts and monitoring match on it), a sentence
// that says what is wrong and what to do, and the file or folder concerned.
//
// The kind words are part of the command's output contract: new kinds may
// be added, existing ones are never renamed.

#include <string>
#include <vector>

namespace check {

namespace kind {
// The configuration store cannot be read or parsed.
inline constexpr char kConfigStore[] = "config-store";
// "PRODUCT_ROOT_D" is missing, of another type, not an absolute path of
// this system (a Windows path carried over, a relative path), or names no
// folder.
inline constexpr char kProductRoot[] = "product-root";
// The repository folder below the product root is not there.
inline constexpr char kRepository[] = "repository";
// "info" is missing, unreadable or not a repository's.
inline constexpr char kInfo[] = "info";
// A folder the repository needs is missing or not a folder.
inline constexpr char kFolder[] = "folder";
// The lock file is something the repository refuses to lock.
inline constexpr char kLockFile[] = "lock-file";
// Another process held the repository lock for the whole wait.
inline constexpr char kLockHeld[] = "lock-held";
// A change was interrupted; the next command finishes or undoes it.
inline constexpr char kInterruptedChange[] = "interrupted-change";
// A temporary file a killed command left behind.
inline constexpr char kStrayTemporary[] = "stray-temporary";
// "registry.xml" cannot be read or parsed.
inline constexpr char kRegistry[] = "registry";
// An "active" entry that the next change drops or corrects.
inline constexpr char kRegistryEntry[] = "registry-entry";
// An entry whose key file is not there.
inline constexpr char kKeyFileMissing[] = "key-file-missing";
// An entry whose key file holds another key.
inline constexpr char kKeyMismatch[] = "key-mismatch";
// A file in "keys" that is not a key the program can read.
inline constexpr char kKeyFileUnreadable[] = "key-file-unreadable";
// A key file that no entry names.
inline constexpr char kKeyFileUnregistered[] = "key-file-unregistered";
// An instance file that keeps a key from loading or fails every load.
inline constexpr char kInstanceFile[] = "instance-file";
// Two installed keys of which one takes the other's place.
inline constexpr char kDuplicateKey[] = "duplicate-key";
// Two installed keys whose IDs differ only in their dots.
inline constexpr char kKeyIdClash[] = "key-id-clash";
// An entry of the handler folder that cannot run as a program.
inline constexpr char kHandlerNotRunnable[] = "handler-not-runnable";
// An entry of the handler folder that is not run because a user other than
// root could have changed it (its file or a folder on its way).
inline constexpr char kHandlerUnsafe[] = "handler-unsafe";
// A key whose expiry date has passed.
inline constexpr char kKeyExpired[] = "key-expired";
// A key that expires within the days asked for.
inline constexpr char kKeyExpiring[] = "key-expiring";
// Something the user running the check may not read, so it was not
// checked: a limit of that user, not a fault of the installation.
inline constexpr char kAccess[] = "access";
}  // namespace kind

struct Problem {
    std::string kind;  // one of the words above
    std::string text;  // one sentence: what is wrong, then what to do
    std::string path;  // the file or folder concerned; empty when none
};

using Problems = std::vector<Problem>;

// True when `error` is a refusal for lack of permission and the check does
// not run as root: the commands, which run as root, would not meet it.
bool isDeniedToThisUser(int error);

// The problem for such a refusal of `path`.
Problem accessProblem(const std::string& path, int error);

}  // namespace check
