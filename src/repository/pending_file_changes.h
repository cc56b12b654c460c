#ifndef KELMAR_REPOSITORY_PENDING_FILE_CHANGES_H
#define KELMAR_REPOSITORY_PENDING_FILE_CHANGES_H

#include <string>
#include <vector>

namespace kelmar {
namespace key {

// The file side of one registry update. "registry.xml" is the record of what
// is installed, so the files a change takes away must follow it, not lead
// it: moves are done at once but can be undone while the new registry is not
// written yet, and deletions wait until it is.
class PendingFileChanges {
  public:
    // `from` was renamed to `to`; rollback() renames it back.
    void moved(const std::string& from, const std::string& to);
    // Deleted by commit(), forgotten by rollback(). Failures are ignored.
    void deleteLater(const std::string& path);

    // The new registry is in place: deletes what waits and forgets the moves.
    void commit();
    // The registry update failed: moves the files back, newest first, and
    // forgets the deletions. Never throws; a move that cannot be undone
    // leaves the file where it is.
    void rollback() noexcept;

    bool empty() const { return moves_.empty() && deletions_.empty(); }

  private:
    struct Move {
        std::string from;
        std::string to;
    };
    std::vector<Move> moves_;
    std::vector<std::string> deletions_;
};

}  // namespace key
}  // namespace kelmar

#endif
