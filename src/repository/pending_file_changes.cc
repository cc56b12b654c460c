/*
 * Records the file steps of one registry update so they can be finished or undone. Moves are
 * already done and are kept only so they can be reversed, while deletions are put off. commit()
 * runs the deletions and rollback() renames moves back; each empties both lists.
 */
#include "repository/pending_file_changes.h"

#include "repository/file_replacement.h"
#include "repository/repository_files.h"
#include "runtime/file_io.h"

namespace kelmar {
namespace key {

namespace file_io = RunTime::file_io;

void PendingFileChanges::moved(const std::string& from, const std::string& to) {
    moves_.push_back({from, to});
}

void PendingFileChanges::deleteLater(const std::string& path) {
    deletions_.push_back(path);
}

void PendingFileChanges::commit() {
    moves_.clear();
    std::vector<std::string> deletions;
    // The list is taken out of the member before the loop, so deletions_ is already empty while
    // the files go and a second commit deletes nothing again.
    deletions.swap(deletions_);
    for (const std::string& path : deletions) {
        if (file_io::unlinkFile(path) == 0) {
            trySyncDirectory(repository_files::parentOf(path));
        }
    }
}

void PendingFileChanges::rollback() noexcept {
    deletions_.clear();
    // Newest first: a file moved a to b and then b to c goes back c to b, then b to a.
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
        if (file_io::renameFile(move->to, move->from) == 0) {
            trySyncDirectory(repository_files::parentOf(move->from));
            trySyncDirectory(repository_files::parentOf(move->to));
        }
    }
    moves_.clear();
}

}  // namespace key
}  // namespace kelmar
