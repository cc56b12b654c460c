#include "repository/pending_file_changes.h"

#include <unistd.h>
#include <cstdio>

#include "repository/file_replacement.h"
#include "repository/repository_files.h"

namespace kelmar {
namespace key {

void PendingFileChanges::moved(const std::string& from, const std::string& to) {
    moves_.push_back({from, to});
}

void PendingFileChanges::deleteLater(const std::string& path) {
    deletions_.push_back(path);
}

void PendingFileChanges::commit() {
    moves_.clear();
    std::vector<std::string> deletions;
    deletions.swap(deletions_);
    for (const std::string& path : deletions) {
        if (::unlink(path.c_str()) == 0) {
            trySyncDirectory(repository_files::parentOf(path));
        }
    }
}

void PendingFileChanges::rollback() noexcept {
    deletions_.clear();
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
        if (std::rename(move->to.c_str(), move->from.c_str()) == 0) {
            trySyncDirectory(repository_files::parentOf(move->from));
            trySyncDirectory(repository_files::parentOf(move->to));
        }
    }
    moves_.clear();
}

}  // namespace key
}  // namespace kelmar
