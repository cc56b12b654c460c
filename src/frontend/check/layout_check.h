#pragma once
// The repository folder itself: is it there, is "info" a repository's, are
// the folders the repository needs there, and did a killed command leave a
// change or temporary files behind. Everything is looked at, nothing
// opened for writing.

#include <string>

#include "frontend/check/problem.h"

namespace check {

// False, with the problem appended, when `repository` is not a folder that
// can be reached; nothing else can be checked then.
bool checkRepositoryFolder(const std::string& repository, Problems& problems);

// "info", the folders "keys", "backup", "lock" and "restart" (which the
// program never creates) and "instances" (which it creates when missing,
// but cannot when something else has the name).
void checkLayout(const std::string& repository, Problems& problems);

// The record of an interrupted change ("lock/intent") and the temporary
// files killed commands leave: those the record names ("registryXXXXXXXX",
// "instances/.instanceXXXXXXXX") and "lock/intentXXXXXXXX". The next command
// that changes the repository deals with all of them; the check only
// reports them. A file of the same shape that no record names is not the
// program's, and the program leaves it alone.
void checkLeftovers(const std::string& repository, Problems& problems);

}  // namespace check
