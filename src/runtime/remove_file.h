#pragma once
// Deleting a file that must be gone afterwards (the source file of an install
// with "--cleanup").

#include <string>

// Deletes `path`; a file that is already absent counts as deleted. Without
// `force`, the delete is retried `retries` more times, `delayMs` apart. A
// file that still exists raises the system error "DeleteFile '<path>'"
// (label "removeFile").
//
// `force` takes nothing away from the file: the only things that make the
// kernel refuse root's delete are the immutable and append-only attributes
// (of the file or its folder) and a read-only mount, and the first two are
// an administrator's deliberate protection, which a program never lifts on
// its own. `move` (schedule the delete for the next start) has no
// counterpart here and is ignored as well.
void removeFile(const std::string& path, bool force, bool move, int retries, int delayMs);
