#pragma once
// Deleting a file that must be gone afterwards (the source file of an install
// with "--cleanup").

#include <string>

// Deletes `path`; a file that is already absent counts as deleted. With
// `force`, a refused delete clears the file's immutable and append-only
// attributes where the file system has them and tries again. Without it, the
// delete is retried `retries` more times, `delayMs` apart. A file that still
// exists raises the system error "DeleteFile '<path>'" (label "removeFile").
// `move` (schedule the delete for the next start) has no counterpart here and
// is ignored.
void removeFile(const std::string& path, bool force, bool move, int retries, int delayMs);
