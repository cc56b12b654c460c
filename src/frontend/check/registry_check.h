#pragma once
// "registry.xml" against the keys folder: the document must be readable, and
// every "active" entry must name the file that holds its key, as every key
// file must be named by its entry. A command's load brings the two in line
// by rewriting the document, dropping entries and entering files; the check
// reports what that would change, and what the load could not repair.

#include <set>
#include <string>

#include "frontend/check/problem.h"
#include "frontend/check/stored_keys.h"

namespace check {

// `stored` is what readStoredKeys found in the same repository. Returns the
// key file names the usable entries name (none when the document cannot be
// read).
std::set<std::string> checkRegistry(const std::string& repository, const StoredKeys& stored,
                                    Problems& problems);

}  // namespace check
