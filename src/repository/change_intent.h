#pragma once
// "lock/intent": the record of a change to the repository that is under way.
//
// A change writes its record, synced, before it creates or moves the first
// file, and deletes it once every step is done (repository_change.h says
// when). A command that finds a record finishes or undoes the change it
// describes before it reads anything else; the record says which by the
// digest of the registry text that commits the change: is registry.xml that
// text, the change counts as done.
//
// The record is text, one step a line, every line ending in "\n":
//
//   corvent-change 1                       the format
//   commit <16 hex digits> <length>        FNV-1a 64 and size of the text
//   draft registry<8 letters or digits>    the temporary file of that text
//   create keys/<name>                     before the commit: a file made
//   move keys/<name> backup/<name>         before the commit: a key file kept
//   delete <folder>/<name>                 after the commit
//   instance instances/<key ID> <value> instances/.instance<8 letters or digits>
//                                          after the commit: an instance file,
//                                          written through that temporary file
//   end
//
// Steps before the commit come first; the steps after it run in their order.
// The temporary files are named here before they are made, and recovery
// deletes those and no others: "registry20250101" beside registry.xml may be
// a copy someone keeps. A record without them (the "draft" line, the last
// field of "instance") is still read: its change made temporary files that
// no record names.
// Every field is percent-encoded: a byte other than a letter, a digit, ".",
// "_", "-" or the "/" between folder and name is "%" and two hex digits.
// Paths are relative to the repository and lie in "keys", "backup" or
// "instances" (each step allows only the folders above), with a plain file
// name: a record that says anything else is refused as a whole, so a
// damaged or hostile record cannot reach outside the repository.
//
// REQUIRES for reading and writing: the repository lock held exclusive.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar {
namespace key {

// A record that is not one this program writes.
class ExChangeRecord : public std::runtime_error {
  public:
    explicit ExChangeRecord(const std::string& message) : std::runtime_error(message) {}
};

// Tells one registry text from the one before it; not a guard against
// forgery (a hand-made record can do no more than its steps allow anyway).
struct RegistryDigest {
    std::uint64_t hash = 0;    // FNV-1a, 64 bits
    std::uint64_t length = 0;  // bytes

    bool operator==(const RegistryDigest& other) const {
        return hash == other.hash && length == other.length;
    }
};

RegistryDigest digestOf(const std::string& text);

struct ChangeIntent {
    struct Move {
        std::string from;  // "keys/<name>"
        std::string to;    // "backup/<name>", also among the creations
    };
    struct FinishStep {
        enum class Kind { kDelete, kWriteInstance };
        Kind kind;
        std::string path;   // "keys/...", "backup/..." or "instances/..."
        std::string value;  // the instance ID written, for kWriteInstance
        // For kWriteInstance, "instances/.instanceXXXXXXXX" drawn for it, or
        // empty when the record names none.
        std::string draft = std::string();
    };

    RegistryDigest commit;
    // "registryXXXXXXXX" drawn for the registry text, or empty when the
    // record names none.
    std::string registryDraft;
    std::vector<std::string> creations;  // "keys/<name>" or "backup/<name>"
    std::vector<Move> moves;
    std::vector<FinishStep> finish;

    // No file steps (a temporary file alone is none).
    bool empty() const { return creations.empty() && moves.empty() && finish.empty(); }
};

// The record's text.
std::string formatIntent(const ChangeIntent& intent);

// The record `text` read from `path` (which only names it in messages).
// Throws ExChangeRecord "Cannot read change record \"<path>\", line <n>:
// <what is wrong>" for anything formatIntent does not write.
ChangeIntent parseIntent(const std::string& text, const std::string& path);

// Writes the record as "lock/intent" through a synced temporary
// "lock/intentXXXXXXXX", then syncs "lock". Throws FilesystemError
// ("mkstemp failed", "Cannot write", "Cannot replace file", "Cannot sync
// directory"); the temporary file does not stay behind.
void writeIntent(const std::string& repository, const ChangeIntent& intent);

// Whether anything is at "lock/intent"; a failing look counts as yes, so
// that the caller goes on to readIntent, which reports the failure.
bool intentExists(const std::string& repository);

// The record, or nothing when there is none. Throws FilesystemError "Cannot
// open file" when it cannot be read, else as parseIntent.
std::optional<ChangeIntent> readIntent(const std::string& repository);

// Deletes "lock/intent" (a missing one is fine) and syncs "lock". Throws
// FilesystemError "Cannot remove file" or "Cannot sync directory".
void removeIntent(const std::string& repository);

}  // namespace key
}  // namespace kelmar
